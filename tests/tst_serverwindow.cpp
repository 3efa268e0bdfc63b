/*
 * Runs a chat server's real window through Qt Test: its form, starting and stopping the listener,
 * the user list, the log, sending, and keyboard use. ServerWindow builds a Dialog and finds its
 * server and widgets. Peers holds loopback clients that logIn() brings online one by one, and
 * LogWatch reads the log lines gained since it was made. A typical test moves the listener to a
 * free port, logs peers in, starts a watch, acts, then compares log lines, widget states and the
 * bytes the peers received. User rows and log lines arrive late, so reads go through waitForList()
 * first.
 */
#include "commands.h"
#include "dialog.h"
#include "eventlooppeer.h"
#include "formtree.h"
#include "frame.h"
#include "keyboard.h"
#include "myserver.h"
#include "testsupport.h"
#include "userlistcases.h"
#include "wirebytes.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

// Turns the value of an item's foreground role into text that a failed comparison can print. An
// unset value gives "none", and a QColor gives its hex name. A value of another type, such as a
// QBrush, gives a text that matches no expected line.
static QString colourName(const QVariant &colour)
{
    if (!colour.isValid())
        return QStringLiteral("none");
    if (colour.userType() != QMetaType::QColor)
        return QStringLiteral("not a colour: ") + QString::fromLatin1(colour.typeName());
    return colour.value<QColor>().name();
}

// A log line as the tests compare it: its text after the time stamp, then its colour.
static QString line(const QString &text, const QVariant &colour = QVariant())
{
    // For example, line(" bob_002 left", Qt::green) gives " bob_002 left [#00ff00]", and without a
    // colour the text ends in "[none]".
    return text + QStringLiteral(" [") + colourName(colour) + QLatin1Char(']');
}

// Wraps the enum value in a QColor, the one type that colourName() accepts as a colour.
static QString line(const QString &text, Qt::GlobalColor colour)
{
    return line(text, QColor(colour));
}

// The lines a log gained since the watch began, oldest first, once the lines on their way in
// have gone in. A line whose time stamp is not the time of day of that span, in hours, minutes
// and seconds, shows as a bad line.
class LogWatch
{
public:
    // The comma expression lets rows still on their way go in before the count is taken, so they
    // are not reported as gained. Whether the time is read before or after that makes no
    // difference: it is still no later than the lines to come.
    explicit LogWatch(const QListWidget *log)
        : LogWatch(log, (waitForList(log), log->count()), QTime::currentTime())
    {}
    // For lines written while the window was being built: the caller took the time before
    // construction and passes 0 as the start, so the whole log counts as gained.
    LogWatch(const QListWidget *log, int start, const QTime &from)
        : _log(log), _start(start), _from(wholeSeconds(from))
    {}

    // Reads the log afresh at each call and moves nothing on, so it can be polled by QTRY_COMPARE
    // or called again later in a test. The result is cumulative from the start of the watch.
    QStringList lines() const
    {
        waitForList(_log);
        // Taken after the wait, so that a line which went in during the wait still falls within
        // the span.
        const QTime to = wholeSeconds(QTime::currentTime());
        QStringList lines;
        // New lines go in at the top, so the gained ones are the first count - _start rows, with
        // the newest in row 0. With 3 rows at the start and 5 now, this visits row 1, then row 0,
        // which is oldest first.
        for (int row = _log->count() - _start - 1; row >= 0; --row) {
            const QListWidgetItem *item = _log->item(row);
            const QString stamp = item->text().left(8);
            const QTime time = QTime::fromString(stamp, Qt::TextDate);
            // A span from 23:59:58 to 00:00:01 has its start after its end. Then 23:59:59 passes
            // by the first half of the second test and 00:00:00 by the other half.
            const bool inSpan = _from <= to ? _from <= time && time <= to
                                            : _from <= time || time <= to; // across midnight
            // The pattern is checked besides the parsed time because it insists on two digits in
            // each place: the first eight characters of "9:05:01 x" fail it.
            if (!stampFormat().match(stamp).hasMatch() || !inSpan)
                lines.append(QStringLiteral("bad time stamp: ") + item->text());
            else
                lines.append(line(item->text().mid(8), item->data(Qt::ForegroundRole)));
        }
        return lines;
    }

private:
    // A stamp has no milliseconds. Without the cut, a line logged at 10:00:00.700 in a watch begun
    // at 10:00:00.300 would carry 10:00:00 and seem to come before the watch.
    static QTime wholeSeconds(const QTime &t) { return QTime(t.hour(), t.minute(), t.second()); }
    static const QRegularExpression &stampFormat()
    {
        static const QRegularExpression format(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        return format;
    }

    // Not owned; the window that holds the list must outlive the watch.
    const QListWidget *_log;
    // Row count at the start of the watch. Older rows are told from new ones by this number alone,
    // so it holds as long as lines go in at the top and none are taken out.
    int _start;
    QTime _from;
};

// A port of the loopback that nothing listens on: one the system picks for a listener that lets
// it go at once.
static quint16 freePort()
{
    QTcpServer scratch;
    // Gives 0 if the system lets it listen nowhere. The listener closes when scratch is destroyed
    // on return, after its port has been read.
    return scratch.listen(QHostAddress::LocalHost) ? scratch.serverPort() : 0;
}

// The real window with its server, and its widgets as an operator reaches them.
class ServerWindow
{
public:
    // Must stay the first member: members are initialised in the order of their declaration, and
    // the searches below need a finished dialog.
    Dialog dialog;
    // Found as a child of the dialog, as the widgets are, so these pointers are not owned here and
    // end with the dialog. A name that the form lacks gives null.
    MyServer *server = dialog.findChild<MyServer *>();
    QListWidget *lwLog = dialog.findChild<QListWidget *>(QStringLiteral("lwLog"));
    QListWidget *lwUsers = dialog.findChild<QListWidget *>(QStringLiteral("lwUsers"));
    QPushButton *pbStartStop = dialog.findChild<QPushButton *>(QStringLiteral("pbStartStop"));
    QLineEdit *leHost = dialog.findChild<QLineEdit *>(QStringLiteral("leHost"));
    QLineEdit *lePort = dialog.findChild<QLineEdit *>(QStringLiteral("lePort"));
    QPushButton *pbSend = dialog.findChild<QPushButton *>(QStringLiteral("pbSend"));
    QCheckBox *cbToAll = dialog.findChild<QCheckBox *>(QStringLiteral("cbToAll"));
    QPlainTextEdit *pteMessage = dialog.findChild<QPlainTextEdit *>(QStringLiteral("pteMessage"));

    // Moves the listener to a free port, as an operator would: its number, then the button, once
    // to stop (unless the window came up stopped) and once to start.
    bool listenOnFreePort()
    {
        // The port is chosen before the old listener stops, so the system cannot hand back the
        // very port the window is leaving.
        const quint16 free = freePort();
        lePort->setText(QString::number(free));
        // The button is checked while the server is stopped. A running window needs two clicks,
        // one to stop and one to start; a window that came up stopped, because port 1234 was
        // taken, needs just the second.
        if (!pbStartStop->isChecked())
            pbStartStop->click();
        pbStartStop->click();
        // Button, server and port must agree. A start that failed leaves the button checked, and a
        // failed freePort() gives 0, which the window refuses as a port.
        return !pbStartStop->isChecked() && server->isListening() && server->serverPort() == free;
    }

    quint16 port() const { return server->serverPort(); }

    // Shown, and with the keyboard.
    bool showActive()
    {
        dialog.show();
        // Keyboard tests need the window active: until it is, QApplication::focusWidget() does not
        // name a widget in it.
        return QTest::qWaitForWindowActive(&dialog);
    }

    // Names in the order Qt reports the selection, not sorted. The test that compares them selects
    // one name at the most, so the order does not matter there.
    QStringList selected() const
    {
        QStringList names;
        for (const QListWidgetItem *item : lwUsers->selectedItems())
            names.append(item->text());
        return names;
    }

    // Waits first because joins and leaves reach the list with the next frame, not at the call.
    // The names come in row order, which lets the tests check the sorting too.
    QStringList users() const
    {
        waitForList(lwUsers);
        QStringList names;
        for (int row = 0; row < lwUsers->count(); ++row)
            names.append(lwUsers->item(row)->text());
        return names;
    }

    // Each name must be in the list: for a missing one value(0) gives a null item, which is used
    // at once. Rows selected earlier stay selected, as the list is in multi-selection mode, and
    // the order of the names becomes the order of selection.
    void select(const QStringList &names)
    {
        waitForList(lwUsers);
        for (const QString &name : names)
            lwUsers->findItems(name, Qt::MatchExactly).value(0)->setSelected(true);
    }
};

// The users that a test has logged in, in order, with the names they logged in under.
struct Peers
{
    // Held by pointer so that a peer keeps its address when the vector grows. Tests keep
    // references to peers while a later logIn() adds more.
    std::vector<std::unique_ptr<EventLoopPeer>> users;
    QStringList names;

    // Bounds-checked: an index past the end throws instead of reading beyond the vector.
    EventLoopPeer *at(std::size_t i) const { return users.at(i).get(); }
};

// Logs the names in one after another, after the peers that are online already, and waits until
// each new one has its user list, every peer has heard of the later ones and the window lists
// them; then forgets what they all received.
static bool logIn(Peers &peers, const ServerWindow &w, const QStringList &names)
{
    // Index of the first newcomer; the peers before it were online already and must hear of each
    // newcomer.
    const std::size_t first = peers.users.size();
    for (const QString &name : names) {
        // What the server sends a newcomer: the names online before it, joined by commas in the
        // order of login. After carol_03 and alice_01, bob_002 gets "carol_03,alice_01". The first
        // user gets one empty string.
        const QByteArray list = frame(
            cmdUserList, {peers.names.isEmpty() ? QString() : peers.names.join(QLatin1Char(','))});
        // Connects to the address the server listens on, not a fixed one, so that the same helper
        // works for the row that listens on ::1.
        peers.users.push_back(std::make_unique<EventLoopPeer>(w.port(), w.server->serverAddress()));
        // Added after the expected list was made, because a newcomer's own name is not in the list
        // it gets.
        peers.names.append(name);
        EventLoopPeer &peer = *peers.users.back();
        peer.send(cmdLogin, {name});
        // Waiting here before the next login fixes the order in which the server sees the names.
        // The comparison is exact, so anything received besides the list makes the login fail.
        if (!QTest::qWaitFor([&] { return peer.bytes() == list; }))
            return false;
    }
    for (std::size_t i = 0; i < peers.users.size(); ++i) {
        QByteArray joined;
        // A peer hears of those who came after it, but for older peers the earlier newcomers were
        // dealt with by a former call. With two peers online and one new, first is 2: peers 0 and
        // 1 expect the name of peer 2, and peer 2 expects nothing.
        for (std::size_t later = std::max(first, i + 1); later < peers.users.size(); ++later)
            joined += frame(cmdUserJoined, {peers.names.at(int(later))});
        // Compares the end only, because a newcomer's bytes begin with its user list. For the last
        // peer the expected part is empty and the test holds at once.
        if (!QTest::qWaitFor([&] { return peers.at(i)->bytes().endsWith(joined); }))
            return false;
    }
    if (!waitForList(w.lwUsers))
        return false;
    // With the login traffic gone, tests can compare a peer's bytes with exactly what their own
    // action should send.
    for (const auto &peer : peers.users)
        peer->frames.clear();
    return true;
}

// Answers every text of the window's form context with a marked copy.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that there is no translation. It is the answer for other
        // contexts, so Qt's own texts stay as they are, and for empty source texts, so an empty
        // text does not turn into "T:".
        if (qstrcmp(context, "Dialog") != 0 || !*sourceText)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
    // No file is loaded into this translator, so the base class would report it as empty, and
    // installTranslator() returns false for an empty one.
    bool isEmpty() const override { return false; }
};

// Qt Test runs the private slots as tests, in the order of their declaration. A slot ending in
// _data fills the table whose rows the test of the same name then runs through, one call for each
// row.
class tst_ServerWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each row of a table, so it covers windows built in any of
    // them.
    void init() { failOnBrokenWiring(); }

    void formTree_data();
    void formTree();
    void formProperties();
    void formTextsAreTranslatable();

    void startupListensOn1234();
    void startupWithPortTaken();
    void startStop_data();
    void startStop();
    void stopKeepsUsersAndRefusesNewOnes();

    void usersSortedJoinAndLeave();
    void leaveFromLargeList_data();
    void leaveFromLargeList();
    void joinsAndLeavesOfOneFrame_data();
    void joinsAndLeavesOfOneFrame();
    void chatLines_data();
    void chatLines();
    void serverLogLine();

    void operatorSends_data();
    void operatorSends();
    void sendWithNobodyLoggedIn();
    void tooLongMessage_data();
    void tooLongMessage();
    void toAllRelabelsSend();

    void sendKeys_data();
    void sendKeys();
    void keysLeaveTheListenerRunning_data();
    void keysLeaveTheListenerRunning();
    void returnInAddressStartsAStoppedListener_data();
    void returnInAddressStartsAStoppedListener();
    void errorBoxClosedByKey_data();
    void errorBoxClosedByKey();

    void closingEndsTheEventLoop();
    void destroyingClosesConnectionsSilently();
};

// Place 3 of horizontalLayout is left out of the table, which goes from 2 to 4: a spacer sits
// there, and formProperties() checks it.
void tst_ServerWindow::formTree_data()
{
    FormTree::addRows({
        {"verticalLayout", "QVBoxLayout", "Dialog", nullptr, {}},
        {"splitter", "QSplitter", "Dialog", "verticalLayout", {0}},
        {"lwLog", "QListWidget", "splitter", "splitter", {0}},
        {"lwUsers", "QListWidget", "splitter", "splitter", {1}},
        {"horizontalLayout", "QHBoxLayout", "verticalLayout", "verticalLayout", {1}},
        {"pbStartStop", "QPushButton", "Dialog", "horizontalLayout", {0}},
        {"leHost", "QLineEdit", "Dialog", "horizontalLayout", {1}},
        {"lePort", "QLineEdit", "Dialog", "horizontalLayout", {2}},
        {"pbSend", "QPushButton", "Dialog", "horizontalLayout", {4}},
        {"cbToAll", "QCheckBox", "Dialog", "horizontalLayout", {5}},
        {"horizontalLayout_2", "QHBoxLayout", "verticalLayout", "verticalLayout", {2}},
        {"pteMessage", "QPlainTextEdit", "Dialog", "horizontalLayout_2", {0}},
    });
}

void tst_ServerWindow::formTree()
{
    ServerWindow w;
    FormTree::check(&w.dialog);
}

void tst_ServerWindow::formProperties()
{
    ServerWindow w;
    QCOMPARE(w.dialog.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(w.dialog.metaObject()->className(), "Dialog");
    QCOMPARE(w.dialog.size(), QSize(549, 320));
    QCOMPARE(w.dialog.windowTitle(), QStringLiteral("server"));

    auto *vertical = w.dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QCOMPARE(vertical->spacing(), 6);
    QCOMPARE(vertical->contentsMargins(), QMargins(11, 11, 11, 11));
    // The inner layouts add no margins of their own; the 11 pixels around the content come from
    // verticalLayout alone.
    for (const char *name : {"horizontalLayout", "horizontalLayout_2"}) {
        auto *layout = w.dialog.findChild<QHBoxLayout *>(QLatin1String(name));
        QCOMPARE(layout->spacing(), 6);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        for (int i = 0; i < layout->count(); ++i) {
            QCOMPARE(layout->stretch(i), 0);
            QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
        }
    }

    auto *splitter = w.dialog.findChild<QSplitter *>(QStringLiteral("splitter"));
    QCOMPARE(splitter->orientation(), Qt::Horizontal);

    const QSizePolicy logPolicy = w.lwLog->sizePolicy();
    QCOMPARE(logPolicy.horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(logPolicy.verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(logPolicy.horizontalStretch(), 0);
    QCOMPARE(logPolicy.verticalStretch(), 0);
    // Compared with a fresh list widget instead of a fixed value, so the check follows whatever
    // default the Qt in use has.
    QCOMPARE(logPolicy.hasHeightForWidth(), QListWidget().sizePolicy().hasHeightForWidth());
    QVERIFY(!w.lwLog->isSelectionRectVisible());
    QVERIFY(!w.lwLog->isSortingEnabled());

    const QSizePolicy usersPolicy = w.lwUsers->sizePolicy();
    QCOMPARE(usersPolicy.horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(usersPolicy.verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(usersPolicy.horizontalStretch(), 0);
    QCOMPARE(usersPolicy.verticalStretch(), 0);
    QCOMPARE(usersPolicy.hasHeightForWidth(), QListWidget().sizePolicy().hasHeightForWidth());
    QCOMPARE(w.lwUsers->selectionMode(), QAbstractItemView::MultiSelection);
    QVERIFY(w.lwUsers->isSortingEnabled());

    QVERIFY(w.pbStartStop->isCheckable());
    // Neither button is the dialog's default, which Return or Enter would press.
    QVERIFY(!w.pbStartStop->autoDefault());
    QVERIFY(!w.pbSend->autoDefault());
    QCOMPARE(w.leHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.lePort->text(), QStringLiteral("1234"));

    // The spacer has no object name to search for, so it is reached by its place between lePort
    // and pbSend.
    QSpacerItem *spacer = w.dialog.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"))
                              ->itemAt(3)
                              ->spacerItem();
    // spacerItem() gives null if another kind of item sits at this place; checking here ends the
    // test before the pointer is used.
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    QCOMPARE(w.pbSend->text(), QStringLiteral("Send To All"));
    QVERIFY(w.cbToAll->isChecked());
    QVERIFY(!w.cbToAll->isTristate());
    QCOMPARE(w.cbToAll->text(), QStringLiteral("To All"));
    // An ampersand in the label would give the box a shortcut, and so one more key that changes
    // whom a message goes to.
    QVERIFY(w.cbToAll->shortcut().isEmpty());
    QCOMPARE(w.pteMessage->toPlainText(), QString());
}

// The translator has to be there before the window is built, because the form fetches its texts
// during construction. A text set without translation would show up without the "T:" mark.
void tst_ServerWindow::formTextsAreTranslatable()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    ServerWindow w;
    // Taken out before the comparisons, since a failed one leaves the function at once and later
    // tests must not see marked texts. The widgets keep the texts they were given.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(w.dialog.windowTitle(), QStringLiteral("T:server"));
    QCOMPARE(w.pbSend->text(), QStringLiteral("T:Send To All"));
    QCOMPARE(w.cbToAll->text(), QStringLiteral("T:To All"));
    QCOMPARE(w.leHost->text(), QStringLiteral("T:127.0.0.1"));
}

void tst_ServerWindow::startupListensOn1234()
{
    // Taken before the window exists, because the constructor already starts the server and logs
    // it.
    const QTime from = QTime::currentTime();
    ServerWindow w;
    QVERIFY2(w.server->isListening(), "port 1234 is taken by another program");
    // Expected log texts must match the window's wording to the letter, "strated" included, so a
    // change of wording has to be made on both sides.
    QCOMPARE(LogWatch(w.lwLog, 0, from).lines(),
             QStringList{line(QStringLiteral(" server strated at 127.0.0.1:1234"), Qt::green)});
    QCOMPARE(w.server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(w.server->serverPort(), quint16(1234));
    QVERIFY(!w.pbStartStop->isChecked());
    QCOMPARE(w.pbStartStop->text(), QStringLiteral("Stop server"));

    Peers peers;
    QVERIFY(logIn(peers, w, {QStringLiteral("alice_01")}));
    QCOMPARE(w.users(), QStringList{QStringLiteral("alice_01")});
}

void tst_ServerWindow::startupWithPortTaken()
{
    // Holds port 1234 before the window is built, so the start made by the constructor fails. It
    // stays held to the end of the test; the later start succeeds because it uses another port.
    QTcpServer holder;
    QVERIFY2(holder.listen(QHostAddress::LocalHost, 1234), "port 1234 is taken by another program");
    const QTime from = QTime::currentTime();
    ServerWindow w;
    // A server that does not listen reports no address and port 0.
    QCOMPARE(LogWatch(w.lwLog, 0, from).lines(),
             (QStringList{line(QStringLiteral(" server not strated at :0"), Qt::red),
                          line(QStringLiteral(" server stopped at :0"), Qt::green)}));
    QVERIFY(!w.server->isListening());
    QVERIFY(w.pbStartStop->isChecked());
    QCOMPARE(w.pbStartStop->text(), QStringLiteral("Start server"));

    LogWatch log(w.lwLog);
    const QString free = QString::number(freePort());
    w.lePort->setText(free);
    // One click is enough, as the failed start left the button checked.
    w.pbStartStop->click();
    QCOMPARE(log.lines(),
             QStringList{line(QStringLiteral(" server strated at 127.0.0.1:") + free, Qt::green)});
    QVERIFY(w.server->isListening());
    QCOMPARE(w.pbStartStop->text(), QStringLiteral("Stop server"));
}

// The words FREE and TAKEN stand in both the port and the expected lines, because the real numbers
// are known only when a row runs. startStop() puts them in.
void tst_ServerWindow::startStop_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port"); // FREE: a free port, TAKEN: one that another listener holds
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("listensOn"); // 0: the free port

    // By the time this line is written the server listens nowhere, hence the empty address and
    // port 0.
    const QString stopped = line(QStringLiteral(" server stopped at :0"), Qt::green);
    const auto started = [](const QString &port) {
        return QStringList{line(QStringLiteral(" server strated at 127.0.0.1:") + port, Qt::green)};
    };
    // The red line repeats the port as it was typed, so that "12x4" or an empty text appears there
    // unchanged, and the line about the stop follows.
    const auto notStarted = [&stopped](const QString &port) {
        return QStringList{
            line(QStringLiteral(" server not strated at 127.0.0.1:") + port, Qt::red), stopped};
    };
    QTest::newRow("IPv4 loopback") << "127.0.0.1"
                                   << "FREE" << started(QStringLiteral("FREE")) << true << 0;
    QTest::newRow("IPv6 loopback")
        << "::1"
        << "FREE" << QStringList{line(QStringLiteral(" server strated at ::1:FREE"), Qt::green)}
        << true << 0;
    // The host must be an address in figures; names are not looked up. This case has its own
    // message, which shows the host and no port.
    QTest::newRow("host name") << "localhost"
                               << "FREE"
                               << QStringList{line(QStringLiteral(" invalid address localhost"),
                                                   Qt::red),
                                              stopped}
                               << false << 0;
    QTest::newRow("empty host") << ""
                                << "FREE"
                                << QStringList{line(QStringLiteral(" invalid address "), Qt::red),
                                               stopped}
                                << false << 0;
    QTest::newRow("port taken") << "127.0.0.1"
                                << "TAKEN" << notStarted(QStringLiteral("TAKEN")) << false << 0;

    // Port texts: a whole number from 1 to 65535, blanks around it aside, or nothing starts.
    QTest::newRow("port empty") << "127.0.0.1"
                                << "" << notStarted(QString()) << false << 0;
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << notStarted(QStringLiteral("0")) << false << 0;
    QTest::newRow("port -1") << "127.0.0.1"
                             << "-1" << notStarted(QStringLiteral("-1")) << false << 0;
    QTest::newRow("port 12x4") << "127.0.0.1"
                               << "12x4" << notStarted(QStringLiteral("12x4")) << false << 0;
    QTest::newRow("port abc") << "127.0.0.1"
                              << "abc" << notStarted(QStringLiteral("abc")) << false << 0;
    QTest::newRow("port 65535") << "127.0.0.1"
                                << "65535" << started(QStringLiteral("65535")) << true << 65535;
    // One past the largest port. Cut to 16 bits it would be 0, which asks the system for a port of
    // its choice, so a listener would start somewhere unexpected.
    QTest::newRow("port 65536") << "127.0.0.1"
                                << "65536" << notStarted(QStringLiteral("65536")) << false << 0;
    // 66770 - 65536 = 1234, so a conversion that dropped the high bits would quietly listen on
    // 1234.
    QTest::newRow("port 66770, 1234 in its low 16 bits")
        << "127.0.0.1"
        << "66770" << notStarted(QStringLiteral("66770")) << false << 0;
    QTest::newRow("port 99999") << "127.0.0.1"
                                << "99999" << notStarted(QStringLiteral("99999")) << false << 0;
    // The server listens on 1234, while the log line shows the text with its blanks, as typed.
    QTest::newRow("port 1234 in blanks")
        << "127.0.0.1"
        << " 1234 " << started(QStringLiteral(" 1234 ")) << true << 1234;
    QTest::newRow("port 1234") << "127.0.0.1"
                               << "1234" << started(QStringLiteral("1234")) << true << 1234;
}

void tst_ServerWindow::startStop()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QStringList, lines);
    QFETCH(bool, listening);
    QFETCH(int, listensOn);

    // Without an IPv6 loopback the row cannot start a listener whatever the window does, so it is
    // skipped instead of failed.
    if (host == QLatin1String("::1") && !QTcpServer().listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    QTcpServer holder; // holds a port, for the row that starts on a taken one
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    const QString taken = QString::number(holder.serverPort());
    // Asked for while holder still has its port, so the free and the taken number cannot be the
    // same.
    const QString free = QString::number(freePort());
    // Replaces the placeholder in the text to type and in the expected lines together, so that the
    // two agree on the number.
    for (const auto &[placeholder, number] : {std::pair{"TAKEN", taken}, std::pair{"FREE", free}}) {
        port.replace(QLatin1String(placeholder), number);
        lines.replaceInStrings(QLatin1String(placeholder), number);
    }
    if (!listensOn)
        listensOn = free.toInt();

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const quint16 first = w.port();

    LogWatch stop(w.lwLog);
    w.pbStartStop->click();
    // A stop of a running server names the address and port it had, unlike the ":0" line that
    // follows a failed start.
    QCOMPARE(
        stop.lines(),
        QStringList{line(QStringLiteral(" server stopped at 127.0.0.1:%1").arg(first), Qt::green)});
    QVERIFY(w.pbStartStop->isChecked());
    QCOMPARE(w.pbStartStop->text(), QStringLiteral("Start server"));
    QVERIFY(!w.server->isListening());

    // Tries the port first, with the window's listener stopped, so that another program holding
    // 1234 or 65535 gives a clear message instead of a wrong log line. The block ends the probe
    // and frees the port before the window asks for it.
    if (listening) {
        QTcpServer probe;
        QVERIFY2(probe.listen(QHostAddress(host), quint16(listensOn)),
                 qPrintable(QStringLiteral("port %1 is taken by another program").arg(listensOn)));
    }
    LogWatch start(w.lwLog);
    w.leHost->setText(host);
    w.lePort->setText(port);
    w.pbStartStop->click();
    // Exact equality also rules out extra lines, such as a start reported after a refusal.
    QCOMPARE(start.lines(), lines);
    QCOMPARE(w.server->isListening(), listening);
    QCOMPARE(w.pbStartStop->isChecked(), !listening);
    QCOMPARE(w.pbStartStop->text(),
             listening ? QStringLiteral("Stop server") : QStringLiteral("Start server"));
    if (listening) {
        QCOMPARE(w.server->serverAddress(), QHostAddress(host));
        QCOMPARE(int(w.server->serverPort()), listensOn);
        // A real login shows that the new listener accepts connections, not just that it reports
        // the right port.
        Peers peers;
        QVERIFY(logIn(peers, w, {QStringLiteral("alice_01")}));
        QCOMPARE(w.users(), QStringList{QStringLiteral("alice_01")});
    } else {
        // One press with usable texts starts again.
        w.leHost->setText(QStringLiteral("127.0.0.1"));
        w.lePort->setText(free);
        w.pbStartStop->click();
        QVERIFY(w.server->isListening());
        QCOMPARE(w.pbStartStop->text(), QStringLiteral("Stop server"));
    }
}

// Stopping closes the listener and leaves existing connections alone. The test checks this from
// both sides: a message still passes between the two users, and a new connection is refused.
void tst_ServerWindow::stopKeepsUsersAndRefusesNewOnes()
{
    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const quint16 first = w.port();
    Peers peers;
    QVERIFY(logIn(peers, w, {QStringLiteral("alice_01"), QStringLiteral("bob_002")}));
    EventLoopPeer &alice = *peers.at(0);
    EventLoopPeer &bob = *peers.at(1);

    w.pbStartStop->click();
    QVERIFY(!w.server->isListening());
    QCOMPARE(w.users(), (QStringList{QStringLiteral("alice_01"), QStringLiteral("bob_002")}));

    LogWatch log(w.lwLog);
    alice.send(cmdPublicMessage, {QStringLiteral("still here")});
    const QByteArray relayed =
        frame(cmdPublicMessage, {QStringLiteral("alice_01"), QStringLiteral("still here")});
    QTRY_COMPARE(bob.bytes(), relayed);
    QTRY_COMPARE(log.lines(),
                 QStringList{line(QStringLiteral(" message from alice_01: still here to all"))});

    EventLoopPeer refused(first);
    // The refusal is reported through the event loop, so a spy set up right after the peer still
    // catches it.
    QSignalSpy failed(&refused.sok, &QAbstractSocket::errorOccurred);
    QVERIFY(failed.wait());
    QCOMPARE(failed.at(0).at(0).value<QAbstractSocket::SocketError>(),
             QAbstractSocket::ConnectionRefusedError);

    w.pbStartStop->click();
    QVERIFY(w.server->isListening());
    // Besides logging in carol_03, this checks that the restarted server kept its users: her list
    // must name alice_01 and bob_002, and both must hear of her.
    QVERIFY(logIn(peers, w, {QStringLiteral("carol_03")}));
    QCOMPARE(w.users(), (QStringList{QStringLiteral("alice_01"), QStringLiteral("bob_002"),
                                     QStringLiteral("carol_03")}));
}

void tst_ServerWindow::usersSortedJoinAndLeave()
{
    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    LogWatch log(w.lwLog);
    Peers peers;
    QVERIFY(
        logIn(peers, w,
              {QStringLiteral("carol_03"), QStringLiteral("alice_01"), QStringLiteral("bob_002")}));
    QCOMPARE(w.users(), (QStringList{QStringLiteral("alice_01"), QStringLiteral("bob_002"),
                                     QStringLiteral("carol_03")}));
    // The log keeps the order of the logins, while the list shows the names sorted.
    QCOMPARE(log.lines(), (QStringList{line(QStringLiteral(" carol_03 joined"), Qt::green),
                                       line(QStringLiteral(" alice_01 joined"), Qt::green),
                                       line(QStringLiteral(" bob_002 joined"), Qt::green)}));

    // A connection that never logged in ends without a trace in the window.
    LogWatch leaves(w.lwLog);
    // Ends before bob_002 leaves, so a line about it would turn up beside bob_002's and break the
    // comparison.
    EventLoopPeer anonymous(w.port());
    QVERIFY(anonymous.sok.waitForConnected(5000));
    anonymous.sok.disconnectFromHost();
    peers.at(2)->sok.disconnectFromHost();
    QTRY_COMPARE(leaves.lines(), QStringList{line(QStringLiteral(" bob_002 left"), Qt::green)});
    QCOMPARE(w.users(), (QStringList{QStringLiteral("alice_01"), QStringLiteral("carol_03")}));

    // Names are compared exactly; a name that is not listed changes nothing.
    w.dialog.onRemoveUserFromGui(QStringLiteral("ALICE_01"));
    w.dialog.onRemoveUserFromGui(QStringLiteral("nobody_9"));
    QCOMPARE(w.users(), (QStringList{QStringLiteral("alice_01"), QStringLiteral("carol_03")}));
    // Still the one line for bob_002: removing a name that is not listed is not logged either.
    QCOMPARE(leaves.lines().size(), 1);
}

void tst_ServerWindow::leaveFromLargeList_data()
{
    UserListCases::addLeaves();
}

void tst_ServerWindow::leaveFromLargeList()
{
    QFETCH(QString, name);
    QFETCH(QLocale, locale);
    // Declared before the window, so the locale is there when the list is built and outlives it.
    const UserListCases::DefaultLocale ordered(locale);
    ServerWindow w;
    const QStringList crowd = UserListCases::crowd();
    // The names go in twice, so a leave has to pick one of two equal rows and keep the other.
    for (int copy = 0; copy < 2; ++copy) {
        for (const QString &user : crowd)
            w.dialog.onAddUserToGui(user);
    }
    QVERIFY(waitForList(w.lwUsers));
    // With some rows selected, the comparison also shows whether the remaining rows keep their
    // selection when one is taken out.
    UserListCases::selectEveryThirdRow(w.lwUsers);
    bool found = false;
    // The expected rows are worked out from the list as it stands before the leave. The flag tells
    // whether the name was held at all, and it decides below whether a line is logged.
    const QStringList expected =
        UserListCases::withoutFirst(UserListCases::rows(w.lwUsers), name, &found);
    LogWatch log(w.lwLog);

    w.dialog.onRemoveUserFromGui(name);
    QVERIFY(waitForList(w.lwUsers));
    QCOMPARE(UserListCases::rows(w.lwUsers), expected);
    QCOMPARE(log.lines(),
             found ? QStringList{line(QLatin1Char(' ') + name + QStringLiteral(" left"), Qt::green)}
                   : QStringList{});
}

// Rows are compared with their selection, because joins and leaves that cancel out must not
// disturb the rows that stay.
void tst_ServerWindow::joinsAndLeavesOfOneFrame_data()
{
    QTest::addColumn<QStringList>("changes"); // "+name" joins, "-name" leaves
    QTest::addColumn<QStringList>("users");   // after them, "[x]" for a selected row
    QTest::addColumn<QStringList>("lines");

    // The list holds bob_002 (selected) and carol_03 already.
    const auto joined = [](const char *name) {
        return line(QLatin1Char(' ') + QLatin1String(name) + QStringLiteral(" joined"), Qt::green);
    };
    const auto left = [](const char *name) {
        return line(QLatin1Char(' ') + QLatin1String(name) + QStringLiteral(" left"), Qt::green);
    };
    QTest::newRow("join, then leave")
        << QStringList{"+alice_01", "-alice_01"} << QStringList{"[x] bob_002", "[ ] carol_03"}
        << QStringList{joined("alice_01"), left("alice_01")};
    // The row that comes back is a new one, so bob_002 returns unselected although it was selected
    // before.
    QTest::newRow("leave, then join again")
        << QStringList{"-bob_002", "+bob_002"} << QStringList{"[ ] bob_002", "[ ] carol_03"}
        << QStringList{left("bob_002"), joined("bob_002")};
    QTest::newRow("join of a name held, then leave: the new one goes")
        << QStringList{"+bob_002", "-bob_002"} << QStringList{"[x] bob_002", "[ ] carol_03"}
        << QStringList{joined("bob_002"), left("bob_002")};
    // The second leave finds the name gone, counting the leave still waiting for the frame, and so
    // logs nothing.
    QTest::newRow("two leaves of a name held once")
        << QStringList{"-bob_002", "-bob_002"} << QStringList{"[ ] carol_03"}
        << QStringList{left("bob_002")};
    QTest::newRow("two joins, one leave")
        << QStringList{"+alice_01", "+alice_01", "-alice_01"}
        << QStringList{"[ ] alice_01", "[x] bob_002", "[ ] carol_03"}
        << QStringList{joined("alice_01"), joined("alice_01"), left("alice_01")};
    QTest::newRow("leave, join, leave")
        << QStringList{"-carol_03", "+carol_03", "-carol_03"} << QStringList{"[x] bob_002"}
        << QStringList{left("carol_03"), joined("carol_03"), left("carol_03")};
    QTest::newRow("leave of a name not held")
        << QStringList{"-zed_0000", "+alice_01"}
        << QStringList{"[ ] alice_01", "[x] bob_002", "[ ] carol_03"}
        << QStringList{joined("alice_01")};
}

// Joins and leaves that come within one frame go in together, and make what they would make
// one by one.
void tst_ServerWindow::joinsAndLeavesOfOneFrame()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, users);
    QFETCH(QStringList, lines);
    ServerWindow w;
    w.dialog.onAddUserToGui(QStringLiteral("carol_03"));
    w.dialog.onAddUserToGui(QStringLiteral("bob_002"));
    // select() waits for the list, so both names are in before the spies start; otherwise their
    // rows would count as inserted by the changes under test.
    w.select({QStringLiteral("bob_002")});
    LogWatch log(w.lwLog);
    QSignalSpy inserted(w.lwUsers->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(w.lwUsers->model(), &QAbstractItemModel::rowsRemoved);

    for (const QString &change : changes) {
        if (change.startsWith(QLatin1Char('+')))
            w.dialog.onAddUserToGui(change.mid(1));
        else
            w.dialog.onRemoveUserFromGui(change.mid(1));
    }
    // Has to come before the log is read: lines() waits, and a frame may pass meanwhile.
    QCOMPARE(inserted.count() + removed.count(), 0); // nothing before the frame
    // The log has a line for each change that took effect, even where the list ends up as it
    // began: "+alice_01", "-alice_01" gives two lines and no new row.
    QCOMPARE(log.lines(), lines);
    QVERIFY(waitForList(w.lwUsers));
    QCOMPARE(UserListCases::rows(w.lwUsers), users);
}

// Public messages are logged without a colour and private ones in blue. A private line shows the
// receivers as the sender wrote them, with empty names and names that are not online.
void tst_ServerWindow::chatLines_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<QString>("expected");

    QTest::newRow("public") << cmdPublicMessage << QStringList{QStringLiteral("hello")}
                            << line(QStringLiteral(" message from alice_01: hello to all"));
    QTest::newRow("public, two lines")
        << cmdPublicMessage << QStringList{QStringLiteral("one\ntwo")}
        << line(QStringLiteral(" message from alice_01: one\ntwo to all"));
    // The two blanks belong to the text around the message, one on either side of the empty
    // string.
    QTest::newRow("public, empty") << cmdPublicMessage << QStringList{QString()}
                                   << line(QStringLiteral(" message from alice_01:  to all"));
    QTest::newRow("private to two")
        << cmdPrivateMessage
        << QStringList{QStringLiteral("bob_002,carol_03"), QStringLiteral("hi")}
        << line(QStringLiteral(" message from alice_01: hi to bob_002,carol_03"), Qt::blue);
    QTest::newRow("private, empty name kept")
        << cmdPrivateMessage
        << QStringList{QStringLiteral("bob_002,,carol_03"), QStringLiteral("hi")}
        << line(QStringLiteral(" message from alice_01: hi to bob_002,,carol_03"), Qt::blue);
    QTest::newRow("private to nobody online")
        << cmdPrivateMessage << QStringList{QStringLiteral("zed_0000"), QStringLiteral("hi")}
        << line(QStringLiteral(" message from alice_01: hi to zed_0000"), Qt::blue);
}

void tst_ServerWindow::chatLines()
{
    QFETCH(quint8, code);
    QFETCH(QStringList, strings);
    QFETCH(QString, expected);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    Peers peers;
    QVERIFY(
        logIn(peers, w,
              {QStringLiteral("alice_01"), QStringLiteral("bob_002"), QStringLiteral("carol_03")}));
    LogWatch log(w.lwLog);
    // alice_01 sends in each row. The server supplies that name from her login; the message itself
    // does not carry it.
    peers.at(0)->send(code, strings);
    QTRY_COMPARE(log.lines(), QStringList{expected});
}

void tst_ServerWindow::serverLogLine()
{
    ServerWindow w;
    LogWatch log(w.lwLog);
    // The text follows the time stamp with nothing between, which is why most log texts begin with
    // a blank of their own.
    emit w.server->addLogToGui(QStringLiteral("any text, as given"), Qt::magenta);
    // Left out, the colour is black, set as a real colour. That differs from public chat lines,
    // which have none and compare as "[none]".
    emit w.server->addLogToGui(QStringLiteral(" default colour"));
    QCOMPARE(log.lines(), (QStringList{line(QStringLiteral("any text, as given"), Qt::magenta),
                                       line(QStringLiteral(" default colour"), Qt::black)}));
}

void tst_ServerWindow::operatorSends_data()
{
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("receivers"); // empty: a public server message to everybody

    // Has no leading blank, so in the log it joins directly onto the time stamp.
    const QString publicLine = line(QStringLiteral("Sended public server message"), Qt::black);
    QTest::newRow("to all, selection ignored")
        << true << QStringList{QStringLiteral("bob_002")} << QStringLiteral("hello all")
        << publicLine << QStringList();
    // With "To All" off and nobody selected, the message goes to everybody instead of nobody.
    QTest::newRow("to selected, none selected")
        << false << QStringList() << QStringLiteral("hello") << publicLine << QStringList();
    QTest::newRow("empty text") << true << QStringList() << QStringLiteral("") << publicLine
                                << QStringList();
    QTest::newRow("two lines") << true << QStringList() << QStringLiteral("one\ntwo") << publicLine
                               << QStringList();
    // The receivers are named in the order they were selected, carol_03 first, not in the sorted
    // order of the list.
    QTest::newRow("to two selected")
        << false << QStringList{QStringLiteral("carol_03"), QStringLiteral("alice_01")}
        << QStringLiteral("psst")
        << line(QStringLiteral("Sended private server message to carol_03,alice_01"), Qt::black)
        << QStringList{QStringLiteral("carol_03"), QStringLiteral("alice_01")};
}

void tst_ServerWindow::operatorSends()
{
    QFETCH(bool, toAll);
    QFETCH(QStringList, selected);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QStringList, receivers);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const QStringList names{QStringLiteral("alice_01"), QStringLiteral("bob_002"),
                            QStringLiteral("carol_03")};
    Peers peers;
    QVERIFY(logIn(peers, w, names));

    // A click and not setChecked(), since only a click runs what the window does when the operator
    // changes the box.
    if (!toAll)
        w.cbToAll->click();
    w.select(selected);
    w.pteMessage->setPlainText(text);
    LogWatch log(w.lwLog);
    w.pbSend->click();
    QCOMPARE(log.lines(), QStringList{expected});
    QCOMPARE(w.pteMessage->toPlainText(), QString());

    // A marker sent after it shows that nothing else went out before.
    const QString marker = QStringLiteral("marker");
    w.server->sendPublicServerMessage(marker);
    for (int i = 0; i < names.size(); ++i) {
        // A peer that should get nothing expects the marker alone. In the row for two selected
        // users that is bob_002, while the others expect the private message and then the marker.
        QByteArray expectedBytes;
        if (receivers.isEmpty())
            expectedBytes = frame(cmdPublicServerMessage, {text});
        else if (receivers.contains(names.at(i)))
            expectedBytes = frame(cmdPrivateServerMessage, {text});
        expectedBytes += frame(cmdPublicServerMessage, {marker});
        QTRY_COMPARE(peers.at(i)->bytes(), expectedBytes);
    }
}

void tst_ServerWindow::sendWithNobodyLoggedIn()
{
    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    // Connected but without a login, which does not count as a client: the window still says that
    // nobody is there.
    EventLoopPeer notLoggedIn(w.port());
    QVERIFY(notLoggedIn.sok.waitForConnected(5000));

    w.pteMessage->setPlainText(QStringLiteral("anybody?"));
    LogWatch log(w.lwLog);
    // In place before the click that opens the box, so that its title and text are recorded.
    BoxCloser boxes;
    w.pbSend->click();
    QCOMPARE(boxes.titles, QStringList{QString()});
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("No clients connected")});
    // A refused message stays in the editor, so the operator can send it later without typing it
    // again.
    QCOMPARE(w.pteMessage->toPlainText(), QStringLiteral("anybody?"));
    QCOMPARE(log.lines(), QStringList());
}

void tst_ServerWindow::tooLongMessage_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<bool>("sent");

    // A block of the code and one string of n UTF-16 units takes 1 + 4 + 2n bytes.
    const int longest = (Frame::maxBlockSize - 5) / 2;
    QTest::newRow("longest, to all") << longest << true << true;
    QTest::newRow("one more, to all") << longest + 1 << true << false;
    QTest::newRow("longest, to selected") << longest << false << true;
    QTest::newRow("one more, to selected") << longest + 1 << false << false;
}

void tst_ServerWindow::tooLongMessage()
{
    QFETCH(int, length);
    QFETCH(bool, toAll);
    QFETCH(bool, sent);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    Peers peers;
    QVERIFY(logIn(peers, w, {QStringLiteral("alice_01"), QStringLiteral("bob_002")}));
    if (!toAll) {
        w.cbToAll->click();
        w.select({QStringLiteral("bob_002")});
    }
    // Each 'x' is one UTF-16 unit, so the length of the string is the n of the size formula.
    const QString text(length, QLatin1Char('x'));
    w.pteMessage->setPlainText(text);
    LogWatch log(w.lwLog);
    BoxCloser boxes;
    w.pbSend->click();

    const QString marker = QStringLiteral("marker");
    // Sent in refused rows too, where it has to be the first thing the peers receive; a part of
    // the long message sent earlier would show before it.
    w.server->sendPublicServerMessage(marker);
    QByteArray toAlice = frame(cmdPublicServerMessage, {marker});
    QByteArray toBob = toAlice;
    if (sent) {
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(w.pteMessage->toPlainText(), QString());
        QCOMPARE(log.lines().size(), 1);
        const QByteArray message =
            frame(toAll ? cmdPublicServerMessage : cmdPrivateServerMessage, {text});
        // Two bytes stand ahead of the block, and the block is exactly full, so the row really
        // tests the limit.
        QCOMPARE(message.size(), 2 + Frame::maxBlockSize);
        // The long message went out before the marker, so it goes in front. bob_002 gets it either
        // way, while alice_01 gets it only when it was sent to all.
        toBob.prepend(message);
        if (toAll)
            toAlice.prepend(message);
    } else {
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Error")});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("The message is too long to send.")});
        QCOMPARE(w.pteMessage->toPlainText(), text);
        QCOMPARE(log.lines(), QStringList());
    }
    QTRY_COMPARE(peers.at(0)->bytes(), toAlice);
    QTRY_COMPARE(peers.at(1)->bytes(), toBob);
}

void tst_ServerWindow::toAllRelabelsSend()
{
    ServerWindow w;
    w.cbToAll->click();
    QVERIFY(!w.cbToAll->isChecked());
    QCOMPARE(w.pbSend->text(), QStringLiteral("Send To Selected"));
    // The user list stays usable in both modes, so an operator can select receivers before or
    // after changing the box.
    QVERIFY(w.lwUsers->isEnabled());
    w.cbToAll->click();
    QCOMPARE(w.pbSend->text(), QStringLiteral("Send To All"));
    QVERIFY(w.lwUsers->isEnabled());

    // Only a click relabels, not a check state set by code.
    w.cbToAll->setChecked(false);
    QCOMPARE(w.pbSend->text(), QStringLiteral("Send To All"));
}

using Keyboard::ctrlEnter;
using Keyboard::ctrlReturn;

// A default Key stands for no key, which sendKeys() takes as a click on the button. The repeats
// are those of a key held down; 0 is a single press.
void tst_ServerWindow::sendKeys_data()
{
    QTest::addColumn<Keyboard::Key>("key"); // none: a click on the button
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QStringList>("selected"); // none: "To All" stays checked

    const QStringList carol{QStringLiteral("carol_03")};
    QTest::newRow("Send To All clicked") << Keyboard::Key() << 0 << QStringList();
    QTest::newRow("Send To Selected clicked") << Keyboard::Key() << 0 << carol;
    QTest::newRow("Ctrl+Return") << ctrlReturn << 0 << QStringList();
    QTest::newRow("Ctrl+Enter on the keypad") << ctrlEnter << 0 << QStringList();
    QTest::newRow("Ctrl+Return held, to selected") << ctrlReturn << 20 << carol;
    QTest::newRow("Ctrl+Enter held") << ctrlEnter << 20 << QStringList();
}

// The operator types a message and sends it with the button or a key of the editor; a held key
// sends once. The form stays as it was, with the keyboard back in the editor, so that the blank
// typed next goes into the next message instead of sending an empty one.
void tst_ServerWindow::sendKeys()
{
    QFETCH(Keyboard::Key, key);
    QFETCH(int, repeats);
    QFETCH(QStringList, selected);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const quint16 port = w.port();
    QVERIFY(w.showActive());
    const QStringList names{QStringLiteral("alice_01"), QStringLiteral("bob_002"),
                            QStringLiteral("carol_03")};
    Peers peers;
    QVERIFY(logIn(peers, w, names));
    if (!selected.isEmpty())
        QTest::mouseClick(w.cbToAll, Qt::LeftButton);
    w.select(selected);
    const QString label = w.pbSend->text();

    // A text editor gets its mouse events through its viewport, so a click has to go there to
    // place the cursor and the focus.
    QTest::mouseClick(w.pteMessage->viewport(), Qt::LeftButton);
    Keyboard::type(QStringLiteral("hello"));
    LogWatch log(w.lwLog);
    if (key.key == Qt::Key_unknown)
        QTest::mouseClick(w.pbSend, Qt::LeftButton);
    else
        Keyboard::hold(key, repeats);
    // One line although the key may have repeated 20 times. A second send, of the now empty
    // editor, would add a line.
    QCOMPARE(log.lines(),
             QStringList{selected.isEmpty()
                             ? line(QStringLiteral("Sended public server message"), Qt::black)
                             : line(QStringLiteral("Sended private server message to carol_03"),
                                    Qt::black)});
    QCOMPARE(w.pteMessage->toPlainText(), QString());
    // Holds after a click on the button as well, which would otherwise keep the focus and take the
    // next blank as a press.
    QCOMPARE(QApplication::focusWidget(), w.pteMessage);
    QCOMPARE(w.cbToAll->isChecked(), selected.isEmpty());
    QCOMPARE(w.pbSend->text(), label);
    QCOMPARE(w.selected(), selected);
    // Ctrl with Return or Enter must not reach the start/stop button on its way: the listener
    // still runs, on the same port.
    QVERIFY(w.server->isListening());
    QCOMPARE(w.port(), port);
    QVERIFY(!w.pbStartStop->isChecked());

    Keyboard::click({Qt::Key_Space, Qt::NoModifier});
    QCOMPARE(w.pteMessage->toPlainText(), QStringLiteral(" "));
    const QString marker = QStringLiteral("marker");
    w.server->sendPublicServerMessage(marker);
    for (int i = 0; i < names.size(); ++i) {
        QByteArray expected;
        if (selected.isEmpty())
            expected = frame(cmdPublicServerMessage, {QStringLiteral("hello")});
        else if (selected.contains(names.at(i)))
            expected = frame(cmdPrivateServerMessage, {QStringLiteral("hello")});
        expected += frame(cmdPublicServerMessage, {marker});
        QTRY_COMPARE(peers.at(i)->bytes(), expected);
    }
}

// The keys of the tests below, by name.
static const std::pair<const char *, Keyboard::Key> windowKeys[] = {
    {"Return", {Qt::Key_Return, Qt::NoModifier}},
    {"Enter on the keypad", {Qt::Key_Enter, Qt::KeypadModifier}},
    {"Ctrl+Return", ctrlReturn},
    {"Ctrl+Enter on the keypad", ctrlEnter},
    {"Shift+Return", {Qt::Key_Return, Qt::ShiftModifier}},
    {"Alt+Enter on the keypad", {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier}},
    {"Escape", {Qt::Key_Escape, Qt::NoModifier}},
};

void tst_ServerWindow::keysLeaveTheListenerRunning_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<Keyboard::Key>("key");
    // Five widgets by seven keys make 35 pairs, less those with Ctrl in the editor.
    for (const char *focus : {"pteMessage", "leHost", "lePort", "lwUsers", "pbStartStop"}) {
        for (const auto &[name, key] : windowKeys) {
            if (qstrcmp(focus, "pteMessage") == 0 && key.modifiers & Qt::ControlModifier)
                continue; // they send: sendKeys
            QTest::addRow("%s in %s", name, focus) << QString::fromLatin1(focus) << key;
        }
    }
}

// A key held in the editor, a field, the user list or on the start/stop button (where the
// operator's click leaves the keyboard) neither stops the listener nor closes the window.
void tst_ServerWindow::keysLeaveTheListenerRunning()
{
    QFETCH(QString, focus);
    QFETCH(Keyboard::Key, key);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const quint16 port = w.port();
    QVERIFY(w.showActive());
    w.dialog.findChild<QWidget *>(focus)->setFocus(Qt::TabFocusReason);
    LogWatch log(w.lwLog);
    BoxCloser boxes;
    // Ten repeats, because an even number of unwanted presses would stop and start the listener
    // again; the empty log below shows that this did not happen either.
    Keyboard::hold(key, 10);

    QVERIFY(w.dialog.isVisible());
    QVERIFY(w.server->isListening());
    QCOMPARE(w.port(), port);
    QVERIFY(!w.pbStartStop->isChecked());
    QCOMPARE(w.pbStartStop->text(), QStringLiteral("Stop server"));
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(boxes.texts, QStringList());
}

void tst_ServerWindow::returnInAddressStartsAStoppedListener_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Keyboard::Key>("key");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<bool>("portTaken");

    QTest::newRow("Return in the address")
        << "leHost" << Keyboard::Key{Qt::Key_Return, Qt::NoModifier} << 0 << false;
    QTest::newRow("Enter on the keypad in the port")
        << "lePort" << Keyboard::Key{Qt::Key_Enter, Qt::KeypadModifier} << 0 << false;
    QTest::newRow("Return held in the port")
        << "lePort" << Keyboard::Key{Qt::Key_Return, Qt::NoModifier} << 10 << false;
    QTest::newRow("Return held in the address, port taken")
        << "leHost" << Keyboard::Key{Qt::Key_Return, Qt::NoModifier} << 10 << true;
}

// As an operator who has typed where to listen: one start for each press, however long it is
// held, whether or not the listener starts.
void tst_ServerWindow::returnInAddressStartsAStoppedListener()
{
    QFETCH(QString, field);
    QFETCH(Keyboard::Key, key);
    QFETCH(int, repeats);
    QFETCH(bool, portTaken);

    QTcpServer holder;
    // Listens in each row but matters only where portTaken is set; elsewhere the port typed is a
    // free one.
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    const QString port = QString::number(portTaken ? holder.serverPort() : freePort());
    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    QVERIFY(w.showActive());
    // This stops the listener, since listenOnFreePort() left it running. Return in a field is then
    // free to start it.
    QTest::mouseClick(w.pbStartStop, Qt::LeftButton);
    QVERIFY(!w.server->isListening());
    w.lePort->setText(port);
    QTest::mouseClick(w.dialog.findChild<QWidget *>(field), Qt::LeftButton);

    LogWatch log(w.lwLog);
    Keyboard::hold(key, repeats);
    const QString typed = QStringLiteral("127.0.0.1:") + port;
    // Exactly one attempt is expected. A repeat that also counted would log a second failure on a
    // taken port, or stop the listener just started on a free one.
    const QStringList lines =
        portTaken ? QStringList{line(" server not strated at " + typed, Qt::red),
                                line(QStringLiteral(" server stopped at :0"), Qt::green)}
                  : QStringList{line(" server strated at " + typed, Qt::green)};
    QCOMPARE(log.lines(), lines);
    QCOMPARE(w.server->isListening(), !portTaken);
    QCOMPARE(w.pbStartStop->isChecked(), portTaken);
}

void tst_ServerWindow::errorBoxClosedByKey_data()
{
    QTest::addColumn<QString>("focus"); // where the keyboard is in the window when the box opens
    QTest::addColumn<Keyboard::Key>("key");
    const std::pair<const char *, Keyboard::Key> closers[] = {
        {"Return", {Qt::Key_Return, Qt::NoModifier}},
        {"Enter on the keypad", {Qt::Key_Enter, Qt::KeypadModifier}},
        {"Space", {Qt::Key_Space, Qt::NoModifier}},
        {"Escape", {Qt::Key_Escape, Qt::NoModifier}},
    };
    // Four places by four keys, 16 rows. The start/stop button is the delicate place, as Space or
    // Return left over from the box could press it.
    for (const char *focus : {"pbStartStop", "leHost", "lePort", "pteMessage"}) {
        for (const auto &[name, key] : closers)
            QTest::addRow("%s, from %s", name, focus) << QString::fromLatin1(focus) << key;
    }
}

// The operator closes a connection's "Error" box with a key held a little long: the box closes
// on the press or the release, and what comes of the key after that goes to the window.
void tst_ServerWindow::errorBoxClosedByKey()
{
    QFETCH(QString, focus);
    QFETCH(Keyboard::Key, key);

    ServerWindow w;
    QVERIFY(w.listenOnFreePort());
    const quint16 port = w.port();
    QVERIFY(w.showActive());
    // Clicked, for the button: stopped and started again, as after a change of port.
    auto *at = w.dialog.findChild<QWidget *>(focus);
    QTest::mouseClick(at, Qt::LeftButton);
    // The first click stopped the server, so a second one starts it on the same port and leaves
    // the keyboard on the button.
    if (at == w.pbStartStop)
        QTest::mouseClick(at, Qt::LeftButton);
    QVERIFY(w.server->isListening());
    QCOMPARE(QApplication::focusWidget(), at);

    LogWatch log(w.lwLog);
    // Set up before the signal that opens the box, so that it is ready to press the key when the
    // box appears.
    const Keyboard::KeyHeldInBox user(&w.dialog, key, 30);
    const QString error = QStringLiteral("The following error occurred: Network unreachable");
    emit w.server->errorToGui(error);
    QTRY_VERIFY(user.done());
    // One box, with its title and text joined by a colon. A key repeat that opened another box
    // would lengthen the list.
    QCOMPARE(user.boxes(), QStringList{QStringLiteral("Error: ") + error});
    QVERIFY(user.keyboardBack());

    QVERIFY(w.dialog.isVisible());
    // The rest of the held key came back to the window with the focus where it was, and it must
    // not have pressed the button or started anything.
    QVERIFY(w.server->isListening());
    QCOMPARE(w.port(), port);
    QVERIFY(!w.pbStartStop->isChecked());
    QCOMPARE(log.lines(), QStringList());
}

// The program's loop: shown, run, and left when the one window closes by its close button.
// Escape, which would close a dialog, leaves it open.
void tst_ServerWindow::closingEndsTheEventLoop()
{
    ServerWindow w;
    QSignalSpy rejected(&w.dialog, &QDialog::rejected);
    w.dialog.show();
    bool openAfterEscape = false;
    // Fires once the event loop runs, so Escape and the close both happen inside exec(), as they
    // would in the program.
    QTimer::singleShot(0, &w.dialog, [&] {
        QTest::keyClick(&w.dialog, Qt::Key_Escape);
        openAfterEscape = w.dialog.isVisible();
        w.dialog.close();
    });
    QTimer guard; // ends a loop that the window failed to end
    guard.setSingleShot(true);
    // Exit code 1 tells this way out from the normal one, which returns 0, so a window that does
    // not end the loop fails the comparison instead of hanging the run.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(30000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(openAfterEscape);
    QVERIFY(!w.dialog.isVisible());
    // One rejection for the close and none for Escape, which shows that the key was ignored and
    // not merely followed by a reopening.
    QCOMPARE(rejected.count(), 1); // a dialog treats closing as a rejection
}

void tst_ServerWindow::destroyingClosesConnectionsSilently()
{
    // On the heap so that the test can destroy the window while the peers, declared after it, live
    // on and watch their connections end.
    auto w = std::make_unique<ServerWindow>();
    QVERIFY(w->listenOnFreePort());
    Peers peers;
    QVERIFY(logIn(peers, *w, {QStringLiteral("alice_01"), QStringLiteral("bob_002")}));
    QSignalSpy aliceGone(&peers.at(0)->sok, &QAbstractSocket::disconnected);
    QSignalSpy bobGone(&peers.at(1)->sok, &QAbstractSocket::disconnected);
    w.reset();
    QTRY_COMPARE(aliceGone.count(), 1);
    QTRY_COMPARE(bobGone.count(), 1);
    // The peers get no last message, not even word that the other one left, before their
    // connections close.
    QCOMPARE(peers.at(0)->bytes(), QByteArray());
    QCOMPARE(peers.at(1)->bytes(), QByteArray());
}

// Provides a main() that sets up a QApplication and runs the slots. The moc output is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_ServerWindow)
#include "tst_serverwindow.moc"
