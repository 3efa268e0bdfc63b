/*
 * Starts chat-serverd as a child process, connects chat clients to it, and checks its log, its
 * error output, its exit status and what the clients receive. The Service helper gathers the
 * child's output while this process's event loop turns, so the tests wait with qWaitFor or the
 * QTRY macros instead of sleeping. A typical test waits for the line that names the listening
 * endpoint, drives its peers, notes their endpoints while they are connected, stops the program
 * and compares the complete log. The ports are mostly fixed numbers, so a program left running
 * would disturb the tests that follow. One test, about the login deadline, uses the server and log
 * classes within this process instead.
 */
#include "commands.h"
#include "eventlooppeer.h"
#include "myserver.h"
#include "servicelog.h"
#include "threadpeer.h"
#include "wirebytes.h"
#ifdef CHAT_WEB
#include "weblooppeer.h"
#endif

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdio>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// chat-serverd as a service manager runs it: its options, its configuration file, its log on
// standard output, its reload and its stop. Each test runs the real program, in this test's own
// network namespace.
class tst_ServerD : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot with the suffix _data first, to fill a table, and then calls the slot
    // of the same name once for each row, with QFETCH reading the row's columns by name. Each row
    // therefore starts a new program.
    void servesAndLogs_data();
    void servesAndLogs();
    void peerTextsAreEscaped_data();
    void peerTextsAreEscaped();
    void connectionLines_data();
    void connectionLines();
    void slowReaderIsDropped();
    void lateLoginLine();
    void maxPerAddress();
    void reloadChangesTheLimit();
    void journalPriorities_data();
    void journalPriorities();
    void configFile_data();
    void configFile();
    void configFaults_data();
    void configFaults();
    void checkConfig();
    void defaultConfigFile_data();
    void defaultConfigFile();
    void reloadKeepsUsers();
    void reloadKeepsOptions();
#ifdef CHAT_WEB
    void webPageMovesAndStops();
    void webHostNames();
#endif
    void listensWhereAsked_data();
    void listensWhereAsked();
    void badUsage_data();
    void badUsage();
    void listenFails();
    void debugLinesCanBeTurnedOff();
    void helpAndVersion();
};

namespace {

// The macro comes from the build and must expand to a string literal, because QStringLiteral works
// on literals alone.
const QString program = QStringLiteral(CHAT_SERVERD_PROGRAM);

// The program, started with arguments and environment; its output read all along. Unless the
// arguments name a configuration file, it reads an empty one (/dev/null), so that a file that
// this machine may have in the default place does not change what a test sees. A launcher (a
// command and its arguments) runs it as given, with no file added.
class Service
{
public:
    // Starts the program and returns without waiting for it, so a test has to wait for a log line
    // before it connects. Each entry of environment has the form NAME=value and is added to a copy
    // of this process's environment, replacing a variable of the same name.
    explicit Service(const QStringList &arguments, const QStringList &environment = {},
                     const QStringList &launcher = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY")); // it needs none
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("JOURNAL_STREAM")); // this test's output may be the journal
        // The split is at the first equals sign, so a value may contain more of them:
        // QT_LOGGING_RULES=default.debug=false sets QT_LOGGING_RULES to default.debug=false.
        for (const QString &setting : environment)
            env.insert(setting.section(QLatin1Char('='), 0, 0),
                       setting.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        // Connected before the start, so that no output is missed. The lambdas hold this object's
        // address, which is one reason why a Service cannot be copied.
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        // The launcher's first word is the command; the rest of it comes next, then the program
        // and its arguments. After a launcher of sh -c and a script, the script thus sees the
        // program as $0 and the arguments as $@.
        if (!launcher.isEmpty()) {
            process.start(launcher.constFirst(),
                          launcher.mid(1) + QStringList{program} + arguments);
            return;
        }
        // Whole words are compared, so a test has to give the option and its file as two
        // arguments. Written as --config=file it would not be noticed here, and /dev/null would be
        // added as well.
        const bool named = arguments.contains(QStringLiteral("--config")) ||
                           arguments.contains(QStringLiteral("-c"));
        process.start(program,
                      (named ? QStringList() : QStringList{"--config", "/dev/null"}) + arguments);
    }
    ~Service()
    {
        // Reached with a running program when a failed check has made a test return early. The
        // program is killed so that its port is free for the next test. The wait comes while out
        // and err still exist: members are destroyed in reverse order, process last, and late
        // output would otherwise be appended to byte arrays that are gone.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    bool finished(int timeoutMs = 10000)
    {
        // Waits with the event loop running, so output goes on being collected. A program that
        // could not be started also counts as not running, which is why callers check the exit
        // status and code themselves.
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    // Stopped as a service manager stops it: it must end at once, and well.
    bool stopped()
    {
        // Without a handler of its own the program would be ended by the signal, and QProcess
        // would report CrashExit. NormalExit with code 0 therefore shows that it caught SIGTERM
        // and left by its usual way out.
        signal(SIGTERM);
        return finished(5000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    bool logged(const QString &text, int timeoutMs = 10000)
    {
        // Looks for a whole line, equal to text, anywhere in the log since the start. A line that
        // is already there satisfies it at once, so a test that waits for a second copy of a line
        // has to count the copies instead.
        return QTest::qWaitFor([&] { return lines().contains(text); }, timeoutMs);
    }
    // Call this while the program runs. Afterwards processId() is 0, and kill() with 0 would send
    // the signal to this test's own process group.
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }

    // The lines of its log, each without its time stamp, which must be there.
    QStringList lines() const { return logLines(out); }
    QStringList errorLines() const
    {
        // Standard error carries no time stamps, so its lines are taken as they are.
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Static, so that a log which did not come from a child process can be read by the same rules.
    static QStringList logLines(const QByteArray &log)
    {
        // A date and time with milliseconds, then Z or an offset such as +01:00. The space after
        // it is not part of the match: "2027-01-02T08:00:00.000Z server stopped" becomes " server
        // stopped", which is why the expected lines begin with a space.
        static const QRegularExpression stamp(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)"));
        QStringList texts;
        for (const QString &line : QString::fromUtf8(log).split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            // A line without a stamp is kept and marked rather than dropped, so that a comparison
            // with the expected lines fails and shows it.
            const QRegularExpressionMatch match = stamp.match(line);
            texts.append(match.hasMatch() ? line.mid(match.capturedLength())
                                          : QStringLiteral("no time stamp: ") + line);
        }
        return texts;
    }

    // Declared before out and err, which its signal handlers fill; the destructor relies on this
    // process having ended by the time those two go.
    QProcess process;
    // All the bytes received since the start, never cleared. Tests about stamps and escapes read
    // them directly, since lines() has removed or decoded what they check.
    QByteArray out;
    QByteArray err;
};

// A configuration file of the test's own, written anew at will.
class TestConfig
{
public:
    // Sets the path but creates no file; that is left to write().
    TestConfig() : path(dir.filePath(QStringLiteral("chat-serverd.conf"))) {}
    // Delegates first, so that path is set by the time write() uses it.
    explicit TestConfig(const QByteArray &content) : TestConfig() { write(content); }

    void write(const QByteArray &content) const
    {
        // The file is closed, and so flushed, when this function returns; a SIGHUP sent afterwards
        // finds the new content complete. A failed check here returns from write() alone and marks
        // the test as failed, while the caller goes on.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    // Has to stay before path, which is made from it: members are initialised in the order of
    // their declaration. The directory is removed with this object, so a test declares its
    // TestConfig before the Service that may read the file again.
    QTemporaryDir dir;
    QString path;
};

// Whether a new connection to port on host is taken; waits until it is known.
bool accepts(quint16 port, const QHostAddress &host = QHostAddress::LocalHost)
{
    // The socket closes as the function returns, so a successful probe also leaves lines about a
    // connection in the server's log, at a time the test does not control. The result tells
    // whether something listens there, and not whether the server goes on to serve the connection.
    QTcpSocket socket;
    socket.connectToHost(host, port);
    return socket.waitForConnected(5000);
}

QString text(const char16_t *utf16)
{
    // Reads up to the terminating zero, so a text with a NUL in it cannot be made this way. It
    // serves for characters outside ASCII, written as escapes in a u"" literal.
    return QString::fromUtf16(utf16);
}

// The endpoint of a peer, as the server's log names it: the address and port of the peer's own
// end of the connection, 127.0.0.1:40000 or [::1]:40000. Of a socket that is connected.
QString endpointOf(const QAbstractSocket &sok)
{
    // A socket forgets its local address and port when it disconnects, so the tests keep the
    // result in a variable before they close the peer or stop the server.
    const QString address = sok.localAddress().toString();
    // A colon in the address marks it as IPv6, which gets brackets to set it apart from the port:
    // ::1 and 40000 give [::1]:40000.
    return (address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                               : address) +
           QLatin1Char(':') + QString::number(sok.localPort());
}

#ifdef CHAT_WEB
QString endpointOf(const QWebSocket &web)
{
    // Adds no brackets, so it suits connections over IPv4, which the web tests use.
    return web.localAddress().toString() + QLatin1Char(':') + QString::number(web.localPort());
}
#endif

QString endpointOf(const ThreadPeer &peer)
{
    // This peer offers a plain descriptor and no Qt socket, so the system is asked for the
    // address. It is read as IPv4, and address and port are turned from network to host byte
    // order. On failure the text "unknown" matches no line of the log, and the test fails there.
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (::getsockname(peer.descriptor(), reinterpret_cast<sockaddr *>(&own), &size) != 0)
        return QStringLiteral("unknown");
    return QHostAddress(ntohl(own.sin_addr.s_addr)).toString() + QLatin1Char(':') +
           QString::number(ntohs(own.sin_port));
}

// The lines without those of the connections themselves (accepted, and the ends of those that did
// not log in): for the tests about other things, which probe the listener with connections whose
// ends come when they come.
QStringList withoutConnections(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String(" connection from ")))
            kept.append(line);
    }
    return kept;
}

// Ends a peer's connection with a reset, as a crashed program's system does.
void resetConnection(QAbstractSocket &sok)
{
    // Lingering switched on with a time of zero makes the close send a reset and discard unsent
    // data, where an ordinary close would end the stream in order.
    const linger hard{1, 0};
    ::setsockopt(int(sok.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    sok.abort();
}

} // namespace

void tst_ServerD::servesAndLogs_data()
{
    // The values of each row below follow the order in which the columns are added here, and their
    // types must match the column types.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("logMessages");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("offset"); // of the time stamps

    QTest::newRow("defaults, UTC") << QStringList() << "127.0.0.1:1234" << false << "UTC"
                                   << "Z";
    QTest::newRow("given, messages logged, Berlin in winter")
        << QStringList{"--address", "127.0.0.2", "--port", "4321", "--log-messages"}
        << "127.0.0.2:4321" << true << "Europe/Berlin"
        << "+01:00";
    // An IPv6 address is given bare but appears in brackets in the log, and a zone west of
    // Greenwich checks the minus sign of the offset.
    QTest::newRow("short options, IPv6, New York")
        << QStringList{"-a", "::1", "-p", "1235"} << "[::1]:1235" << false << "America/New_York"
        << "-05:00";
}

// Two users chat through it; its log tells what happened, the messages only when asked to;
// SIGTERM ends it at once and cleanly, and both users see their connections end.
void tst_ServerD::servesAndLogs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, endpoint);
    QFETCH(bool, logMessages);
    QFETCH(QString, zone);
    QFETCH(QString, offset);

    // The zone is set for the child alone, so the stamps do not depend on the zone of the machine
    // that runs the test.
    Service service(arguments, {QStringLiteral("TZ=") + zone});
    QVERIFY2(service.logged(QStringLiteral(" server strated at ") + endpoint),
             service.err.constData());
    // Takes all but the last field between colons and strips the brackets: [::1]:1235 gives the
    // host ::1, and the last field gives the port 1235.
    const QHostAddress host(endpoint.section(QLatin1Char(':'), 0, -2)
                                .remove(QLatin1Char('['))
                                .remove(QLatin1Char(']')));
    const auto port = quint16(endpoint.section(QLatin1Char(':'), -1).toUInt());

    QList<EventLoopPeer *> peers;
    // Sends the login but does not wait for its answer; the caller waits for whatever shows that
    // the login has been handled.
    const auto connectUser = [&](const QString &name) {
        auto *peer = new EventLoopPeer(port, host);
        peers.append(peer);
        peer->send(cmdLogin, {name});
        return peer;
    };
    // Each step waits for its effect before the next begins: alice has her user list before bob
    // connects, and the public message has arrived before the private one is sent. This fixes the
    // order of the log lines, which are compared as a whole below.
    EventLoopPeer *alice = connectUser(QStringLiteral("alice_01"));
    QTRY_COMPARE(alice->count(cmdUserList), 1);
    EventLoopPeer *bob = connectUser(QStringLiteral("bob_0002"));
    QTRY_COMPARE(alice->count(cmdUserJoined), 1);
    alice->send(cmdPublicMessage, {QStringLiteral("hello")});
    QTRY_COMPARE(bob->count(cmdPublicMessage), 1);
    bob->send(cmdPrivateMessage, {QStringLiteral("alice_01"), QStringLiteral("psst")});
    QTRY_COMPARE(alice->count(cmdPrivateMessage), 1);
    // Read now, because both sockets are disconnected by the stop.
    const QString aliceAt = endpointOf(alice->sok);
    const QString bobAt = endpointOf(bob->sok);

    // stopped() itself would allow five seconds; this holds the stop to one second while two users
    // are online.
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(service.stopped());
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QTRY_COMPARE(alice->sok.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(bob->sok.state(), QAbstractSocket::UnconnectedState);

    // The complete log, so an extra line fails the test as well as a missing one. Users who are
    // still online at the stop get no line about leaving.
    QStringList expected{" configuration read from /dev/null", " server strated at " + endpoint,
                         " connection from " + aliceAt,        " alice_01 joined from " + aliceAt,
                         " connection from " + bobAt,          " bob_0002 joined from " + bobAt};
    if (logMessages)
        expected +=
            {" message from alice_01: hello to all", " message from bob_0002: psst to alice_01"};
    expected += " server stopped at " + endpoint;
    QCOMPARE(service.lines(), expected);
    // lines() has removed the stamps, so the offset is checked in the raw output, directly in
    // front of the text that follows it.
    QVERIFY2(service.out.contains(offset.toLatin1() + " server strated at"),
             service.out.constData());
    // The debug lines are still there, on standard error.
    QVERIFY(service.err.contains("Client connected"));
    qDeleteAll(peers);
}

void tst_ServerD::peerTextsAreEscaped_data()
{
    // The first column is what the peer sends, the second what the log must show for it.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("logged");

    // If the line feeds went through as they are, the reader of the log would see a stop and a
    // login that did not happen. Escaped, the whole text stays within the line of the message that
    // carried it.
    QTest::newRow("forged lines and colour")
        << "hi\n2027-01-02T08:00:00.000Z server stopped at 127.0.0.1:1234\n"
           "2027-01-02T08:00:00.100Z Alice_01 joined\x1b[31m red"
        << "hi\\n2027-01-02T08:00:00.000Z server stopped at 127.0.0.1:1234\\n"
           "2027-01-02T08:00:00.100Z Alice_01 joined\\x1b[31m red";
    QTest::newRow("carriage return, CRLF, tab") << "a\rb\r\nc\td"
                                                << "a\\rb\\r\\nc\\td";
    // The literal is split because a hexadecimal escape takes all the hex digits that follow:
    // "\x07b" would be the single character 0x7b. The NUL is added as a QChar, since a C string
    // ends at it.
    QTest::newRow("NUL, bell, unit separator, DEL") << QString(QChar(0)) + "a\x07"
                                                                           "b\x1f"
                                                                           "c\x7f"
                                                    << "\\x00a\\x07b\\x1fc\\x7f";
    QTest::newRow("C1: NEL, CSI") << text(u"a\u0085b\u009bc") << "a\\u0085b\\u009bc";
    QTest::newRow("line and paragraph separators")
        << text(u"a\u2028b\u2029c") << "a\\u2028b\\u2029c";
    // Each backslash of the peer is doubled. A backslash and an n that he typed appear as \\n,
    // while a real line feed appears as \n, so the two can be told apart.
    QTest::newRow("a backslash cannot fake an escape") << "C:\\temp\\n \\x1b"
                                                       << "C:\\\\temp\\\\n \\\\x1b";
    // Halves of surrogate pairs have no valid UTF-8 form. The first is followed by x, and the last
    // two stand in the wrong order, low before high, so they make no pair and all three are
    // escaped.
    QTest::newRow("lone surrogates")
        << QString(QChar(0xd83d)) + "x" + QChar(0xde00) + QChar(0xd800) << "\\ud83dx\\ude00\\ud800";
    QTest::newRow("characters stay") << text(u"caf\u00e9 \u6f22\u5b57 \U0001f600 <b>&amp;")
                                     << text(u"caf\u00e9 \u6f22\u5b57 \U0001f600 <b>&amp;");
    // Of 5000 characters 2048 are shown and the other 2952 counted. The mark begins with a single
    // backslash before a bracket, which no peer can produce, because his own backslashes are
    // doubled.
    QTest::newRow("long text cut")
        << QString(5000, QLatin1Char('a'))
        << QString(2048, QLatin1Char('a')) + "\\[... 2952 more characters]";
    // The limit applies to the characters sent, not to their escaped form: 2048 of the 3000 line
    // feeds are shown, taking 4096 characters in the log, and 952 are counted as left out.
    QString breaks;
    for (int i = 0; i < 2048; ++i)
        breaks += QStringLiteral("\\n");
    QTest::newRow("long text of line breaks cut")
        << QString(3000, QLatin1Char('\n')) << breaks + "\\[... 952 more characters]";
    // The emoji takes two UTF-16 units, the 2048th and the 2049th, so a cut after 2048 units would
    // split it. The cut moves in front of it, and the emoji and the b count as 2 characters
    // although they take three units.
    QTest::newRow("a character is cut whole")
        << QString(2047, QLatin1Char('a')) + text(u"\U0001f600") + "b"
        << QString(2047, QLatin1Char('a')) + "\\[... 2 more characters]";
}

// Each event is one line, whatever a peer sends as its message or as the receivers of a private
// one: what could break the line or reach the terminal is escaped, visibly.
void tst_ServerD::peerTextsAreEscaped()
{
    QFETCH(QString, sent);
    QFETCH(QString, logged);

    // Messages have to be logged for the texts to reach the log at all. The logging rule turns off
    // the debug lines of the default category, which would otherwise fill standard error.
    Service service({QStringLiteral("--log-messages")},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" server strated at 127.0.0.1:1234")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    EventLoopPeer *alice = EventLoopPeer::loggedIn(1234, QStringLiteral("alice_01"), peers);
    // The text is sent twice: as a public message, and then as the list of receivers of a private
    // one whose message is x. Nobody online has such a name, yet the private message has its line.
    alice->send(cmdPublicMessage, {sent});
    QTRY_COMPARE(alice->count(cmdPublicMessage), 1);
    alice->send(cmdPrivateMessage, {sent, QStringLiteral("x")});
    // A marker at the end. Frames of one connection are handled in their order, so when this
    // message has come back to alice, the private one before it has been handled too.
    alice->send(cmdPublicMessage, {QStringLiteral("done")});
    QTRY_COMPARE(alice->count(cmdPublicMessage), 2);
    const QString aliceAt = endpointOf(alice->sok);
    QVERIFY(service.stopped());

    QCOMPARE(
        service.lines(),
        (QStringList{" configuration read from /dev/null", " server strated at 127.0.0.1:1234",
                     " connection from " + aliceAt, " alice_01 joined from " + aliceAt,
                     " message from alice_01: " + logged + " to all",
                     " message from alice_01: x to " + logged,
                     " message from alice_01: done to all", " server stopped at 127.0.0.1:1234"}));
    // The bytes themselves: UTF-8, with no control character but the line feeds that end the
    // lines, and no C1 control or separator either.
    QCOMPARE(QString::fromUtf8(service.out).toUtf8(), service.out);
    // One line feed for each of the eight expected lines; a line feed of the peer's that got
    // through would make it more.
    QCOMPARE(service.out.count('\n'), 8);
    // Without the cast to uchar, the bytes of a character beyond ASCII would be negative where
    // char is signed, and would fail the comparison with 0x20.
    for (const char byte : std::as_const(service.out))
        QVERIFY2(byte == '\n' || (uchar(byte) >= 0x20 && byte != 0x7f),
                 qPrintable(QString::number(uchar(byte), 16)));
    // The C1 controls and the two separators take several bytes in UTF-8, each of them 0x80 or
    // above, so the check by bytes cannot see them. The text is decoded and looked at again by
    // characters; a replacement character would reveal bytes that are no valid UTF-8.
    for (const QString &line : QString::fromUtf8(service.out).split(QLatin1Char('\n'))) {
        for (const QChar c : line)
            QVERIFY2(!(c.unicode() >= 0x80 && c.unicode() <= 0x9f) && c.unicode() != 0x2028 &&
                         c.unicode() != 0x2029 && c != QChar::ReplacementCharacter,
                     qPrintable(QString::number(c.unicode(), 16)));
        // Far below the length at which the journal splits a line, 48 KiB.
        QVERIFY(line.toUtf8().size() < 16384);
    }
    qDeleteAll(peers);
}

void tst_ServerD::connectionLines_data()
{
    // The address to listen on and the host to connect to differ in the rows where one listener
    // takes both IPv4 and IPv6.
    QTest::addColumn<QString>("address"); // to listen on
    QTest::addColumn<QString>("host");    // to connect to
    QTest::addColumn<QStringList>("logins");
    QTest::addColumn<bool>("reset");        // how the peer ends, else it closes
    QTest::addColumn<QStringList>("lines"); // @: the peer's endpoint

    // Shared parts of the rows. The sign @ stands for an endpoint that is known only once the test
    // has connected, and is replaced there.
    const QString local = QStringLiteral("127.0.0.1");
    const QStringList alice{"alice_01"};
    const QStringList aliceLines{" connection from @", " alice_01 joined from @"};
    QTest::newRow("logged in, closed")
        << local << local << alice << false
        << aliceLines + QStringList{" alice_01 left from @: closed by the peer"};
    QTest::newRow("logged in, reset")
        << local << local << alice << true
        << aliceLines + QStringList{" alice_01 left from @: reset by the peer"};
    // With no login there is no name to put in front, so the end is told of the connection itself.
    QTest::newRow("never logged in, closed")
        << local << local << QStringList() << false
        << QStringList{" connection from @", " connection from @ ended: closed by the peer"};
    QTest::newRow("never logged in, reset")
        << local << local << QStringList() << true
        << QStringList{" connection from @", " connection from @ ended: reset by the peer"};
    // A name that tries to add a line of its own to the log. It must appear in quotes and escaped,
    // so that the refusal remains one line.
    const QString forged = QStringLiteral("no\n2027-01-02T08:00:00.000Z eve_0001 joined\x1b[31m");
    const QString shown =
        QStringLiteral("\"no\\n2027-01-02T08:00:00.000Z eve_0001 joined\\x1b[31m\"");
    // A refused login leaves the connection open, so the second of the four names still gets in.
    // The third is refused although the name is held by this very connection, and the empty name
    // is shown as a pair of quotes.
    QTest::newRow("refused logins, the name as sent")
        << local << local << QStringList{forged, "alice_01", "alice_01", ""} << false
        << QStringList{" connection from @",
                       " login as " + shown + " from @ refused: the name is invalid",
                       " alice_01 joined from @",
                       " login as \"alice_01\" from @ refused: the name is taken",
                       " login as \"\" from @ refused: the name is invalid",
                       " alice_01 left from @: closed by the peer"};
    // A second login with another free name renames the user: there is no line about bob_0002
    // leaving, and the end is told under the new name.
    QTest::newRow("logged in again")
        << local << local << QStringList{"bob_0002", "robert_2"} << false
        << QStringList{" connection from @", " bob_0002 joined from @",
                       " robert_2 joined from @ (was bob_0002)",
                       " robert_2 left from @: closed by the peer"};
    const QString ipv6 = QStringLiteral("::1");
    QTest::newRow("IPv6") << ipv6 << ipv6 << alice << false
                          << aliceLines + QStringList{" alice_01 left from @: closed by the peer"};
    // On such a listener the system presents an IPv4 peer in IPv6 form, as ::ffff:127.0.0.1. The
    // log has to show the plain IPv4 address, which is also what the peer's own socket reports.
    QTest::newRow("IPv4 on every address, as IPv4")
        << "::" << local << alice << false
        << aliceLines + QStringList{" alice_01 left from @: closed by the peer"};
    QTest::newRow("IPv6 on every address")
        << "::" << ipv6 << alice << true
        << aliceLines + QStringList{" alice_01 left from @: reset by the peer"};
}

// Each connection has its lines with the address and port of its peer: accepted, each login
// accepted or refused, and its end with the reason.
void tst_ServerD::connectionLines()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QStringList, logins);
    QFETCH(bool, reset);
    QFETCH(QStringList, lines);

    // The log's form of the listening endpoint, with brackets when the address has a colon: ::
    // gives [::]:1234.
    const QString listener = (address.contains(QLatin1Char(':')) ? "[" + address + "]" : address) +
                             QStringLiteral(":1234");
    Service service({QStringLiteral("--address"), address},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(" server strated at " + listener), service.err.constData());
    // Connects with a blocking wait, so that the peer's endpoint is known before anything is sent
    // or closed.
    EventLoopPeer peer(1234, QHostAddress(host));
    QVERIFY(peer.sok.waitForConnected(5000));
    const QString at = endpointOf(peer.sok);
    // Accepted before it ends: a peer that has reset its connection by then has no address.
    QVERIFY(service.logged(" connection from " + at));
    // All logins go out at once over the one connection. Each gets one frame in answer, whether
    // accepted or refused, so the number of frames tells when all have been answered; without
    // logins that wait ends immediately.
    for (const QString &name : logins)
        peer.send(cmdLogin, {name});
    // Every answer read: a close then ends in the peer's end of the stream, not in a reset.
    QTRY_COMPARE(peer.frames.size(), logins.size());
    if (reset)
        resetConnection(peer.sok);
    else
        peer.sok.disconnectFromHost();
    // Changes the fetched copy in place, so the lines from here on hold the real endpoint.
    for (QString &line : lines)
        line.replace(QLatin1Char('@'), at);
    // The end must be in the log before the program is stopped. A connection that is still open at
    // the stop has no line about its end, and the comparison would then fail by chance.
    QVERIFY2(service.logged(lines.constLast()), qPrintable(service.lines().join('\n')));
    QVERIFY(service.stopped());
    const QStringList expected =
        QStringList{" configuration read from /dev/null", " server strated at " + listener} +
        lines + QStringList{" server stopped at " + listener};
    QCOMPARE(service.lines(), expected);
}

// A user whose program has stopped reading is dropped, and his line says so, as a warning.
void tst_ServerD::slowReaderIsDropped()
{
    Service service({}, {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" server strated at 127.0.0.1:1234")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    // The watcher logs in first, so that he is told when the staller joins and when he goes.
    EventLoopPeer *watcher = EventLoopPeer::loggedIn(1234, QStringLiteral("watcher1"), peers);
    ThreadPeer staller(1234, 4096);
    QVERIFY(staller.send(frame(cmdLogin, {"staller_1"})));
    // The flood may begin only when the staller is logged in, because public messages go to the
    // users online at the time.
    QTRY_COMPARE(watcher->count(cmdUserJoined), 1);
    // More than the cap for him, which he never reads.
    const QString big(32000, QLatin1Char('b'));
    // Two hundred messages of 32000 characters make 6.4 million. The watcher receives his own
    // messages as well, but his are read whenever the test waits in its event loop, so he stays.
    for (int i = 0; i < 200; ++i)
        watcher->send(cmdPublicMessage, {big});
    const QString stallerAt = endpointOf(staller);
    const QString dropped =
        " staller_1 left from " + stallerAt + ": dropped, the peer had stopped reading";
    // Allows more time than the usual ten seconds, as all that data has to pass through the server
    // first.
    QVERIFY2(service.logged(dropped, 30000), qPrintable(service.lines().join('\n')));
    // The other users are told that he left, just as after an ordinary end.
    QTRY_COMPARE(watcher->count(cmdUserLeft), 1);
    const QString watcherAt = endpointOf(watcher->sok);
    QVERIFY(service.stopped());
    // Nothing of the flood appears here, because the program was started without --log-messages.
    QCOMPARE(service.lines(),
             (QStringList{" configuration read from /dev/null", " server strated at 127.0.0.1:1234",
                          " connection from " + watcherAt, " watcher1 joined from " + watcherAt,
                          " connection from " + stallerAt, " staller_1 joined from " + stallerAt,
                          dropped, " server stopped at 127.0.0.1:1234"}));
    qDeleteAll(peers);
}

// The line of a connection closed for not logging in within a minute, from chat-serverd's own
// log following a server of the test's own, whose deadline is short: the program has no
// setting for it, and a test of the program would wait that minute.
void tst_ServerD::lateLoginLine()
{
    // The log writes to a C stream, so a temporary file can take the place of standard output. It
    // disappears when it is closed.
    std::FILE *out = std::tmpfile();
    QVERIFY(out);
    {
        // The inner block ends the peer, the server and the log, in this order, before the file
        // that the log writes to is closed.
        ServiceLog log(out);
        MyServer server(&log, nullptr);
        log.follow(&server);
        server.setLoginDeadline(std::chrono::milliseconds(200));
        // Port 0 lets the system choose a free port, which serverPort() then tells.
        QVERIFY(server.startServer(QHostAddress::LocalHost, 0));
        EventLoopPeer late(server.serverPort());
        QVERIFY(late.sok.waitForConnected(5000));
        const QString lateAt = endpointOf(late.sok);
        QTRY_COMPARE(late.sok.state(), QAbstractSocket::UnconnectedState);
        // The peer may see the connection close before the server has finished with it. An empty
        // table of connections shows that the server has let go of it too, so its last line can be
        // expected in the file.
        QTRY_VERIFY(server.connectionsPerAddress().isEmpty());
        // The same stream was written to and is now read: C requires a repositioning between the
        // two, and rewind() also flushes what was still buffered.
        std::rewind(out);
        // Reads into a buffer of fixed size, ample for two lines, and cuts it to the number of
        // bytes that fread() returned, so that no zero bytes follow the text.
        QByteArray written(4096, '\0');
        written.truncate(qsizetype(std::fread(written.data(), 1, size_t(written.size()), out)));
        QCOMPARE(Service::logLines(written),
                 (QStringList{" connection from " + lateAt,
                              " connection from " + lateAt + " ended: closed, no login in time"}));
    }
    std::fclose(out);
}

// At most so many connections from one address at once: one more is closed at once, and logged;
// those there chat on. Each address is counted on its own, and a connection's end makes room.
void tst_ServerD::maxPerAddress()
{
    Service service({QStringLiteral("--max-per-address"), QStringLiteral("2")},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" server strated at 127.0.0.1:1234")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    EventLoopPeer *alice = EventLoopPeer::loggedIn(1234, QStringLiteral("alice_01"), peers);
    EventLoopPeer *bob = EventLoopPeer::loggedIn(1234, QStringLiteral("bob_0002"), peers);
    QTRY_COMPARE(alice->count(cmdUserJoined), 1);
    const QString aliceAt = endpointOf(alice->sok);
    const QString bobAt = endpointOf(bob->sok);

    // The system completes the connection before the server looks at it, so connecting succeeds
    // even for a peer that is about to be refused. His endpoint is read at once, before the event
    // loop can deliver the close.
    EventLoopPeer third(1234);
    QVERIFY(third.sok.waitForConnected(5000));
    const QString thirdAt = endpointOf(third.sok);
    third.send(cmdLogin, {QStringLiteral("carol_03")});
    QTRY_COMPARE(third.sok.state(), QAbstractSocket::UnconnectedState);
    // He gets no answer to his login; the refusal shows in the log and in the closed connection
    // alone.
    QVERIFY(third.frames.isEmpty());
    // This line replaces the usual one about an accepted connection; a refused peer has just this
    // single line.
    const QString refused =
        " connection from " + thirdAt + " refused: max-per-address (2) reached for 127.0.0.1";
    QVERIFY(service.logged(refused));
    alice->send(cmdPublicMessage, {QStringLiteral("still here")});
    QTRY_COMPARE(bob->count(cmdPublicMessage), 1);

    auto *other =
        new EventLoopPeer(1234, QHostAddress::LocalHost, QHostAddress(QStringLiteral("127.0.0.2")));
    peers.append(other);
    QVERIFY(other->logIn(QStringLiteral("dave_004")));
    const QString otherAt = endpointOf(other->sok);
    QVERIFY(otherAt.startsWith(QLatin1String("127.0.0.2:")));

    // Alice has now been told of bob and dave, so dave's lines are in place before hers about
    // leaving.
    QTRY_COMPARE(alice->count(cmdUserJoined), 2);
    alice->sok.disconnectFromHost();
    // Waiting for this line matters: until the server has noticed her end, her connection still
    // counts, and erin could be refused. Afterwards bob and erin fill the two places of 127.0.0.1.
    QVERIFY(service.logged(" alice_01 left from " + aliceAt + ": closed by the peer"));
    EventLoopPeer *erin = EventLoopPeer::loggedIn(1234, QStringLiteral("erin_005"), peers);
    QCOMPARE(erin->sok.state(), QAbstractSocket::ConnectedState);
    const QString erinAt = endpointOf(erin->sok);
    QTRY_COMPARE(bob->count(cmdUserJoined), 2);
    QVERIFY(service.stopped());
    QCOMPARE(service.lines(),
             (QStringList{" configuration read from /dev/null", " server strated at 127.0.0.1:1234",
                          " connection from " + aliceAt, " alice_01 joined from " + aliceAt,
                          " connection from " + bobAt, " bob_0002 joined from " + bobAt, refused,
                          " connection from " + otherAt, " dave_004 joined from " + otherAt,
                          " alice_01 left from " + aliceAt + ": closed by the peer",
                          " connection from " + erinAt, " erin_005 joined from " + erinAt,
                          " server stopped at 127.0.0.1:1234"}));
    qDeleteAll(peers);
}

// A reload sets the limit for the connections from then on; those there stay. The IPv4 peers of
// a listener on every address count as their IPv4 addresses, as they did on an IPv4 one.
void tst_ServerD::reloadChangesTheLimit()
{
    // Starts without a limit, so that three users from one address can be online before a limit of
    // two is set.
    TestConfig config("port = 1256\n");
    Service service({QStringLiteral("--config"), config.path},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" server strated at 127.0.0.1:1256")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    // The three first users in the order of their logins. The list peers holds them too, together
    // with the later probes, and is the one that is deleted at the end.
    QList<EventLoopPeer *> users;
    QStringList usersAt;
    for (const char *name : {"user_001", "user_002", "user_003"}) {
        users.append(EventLoopPeer::loggedIn(1256, QLatin1String(name), peers));
        usersAt.append(endpointOf(users.constLast()->sok));
    }
    QTRY_COMPARE(users.constFirst()->count(cmdUserJoined), 2);
    // The same line is already in the log from the start, so waiting for its mere presence would
    // return at once. The copies are counted before the signal, and the wait is for one more.
    const auto reload = [&](const QByteArray &content) {
        config.write(content);
        const qsizetype read = service.lines().count(" configuration read from " + config.path);
        service.signal(SIGHUP);
        return QTest::qWaitFor(
            [&] {
                return service.lines().count(" configuration read from " + config.path) == read + 1;
            },
            10000);
    };
    // Whether a new connection is served, as its line tells; a refused one has a line too.
    const auto served = [&](const QHostAddress &host = QHostAddress::LocalHost) {
        // The peer stays connected after the call, so each probe that is served takes one of the
        // places and changes the result of the next.
        auto *peer = new EventLoopPeer(1256, host);
        peers.append(peer);
        if (!peer->sok.waitForConnected(5000))
            return false;
        // The two lines are compared as whole lines, so the refusal, which begins with the same
        // words, is not mistaken for an acceptance.
        const QString accepted = " connection from " + endpointOf(peer->sok);
        const QString refused = accepted + " refused: max-per-address (2) reached for 127.0.0.1";
        if (!QTest::qWaitFor(
                [&] {
                    return service.lines().contains(accepted) || service.lines().contains(refused);
                },
                10000))
            qWarning() << "no line for" << accepted << service.lines();
        // A refused peer must also be disconnected. If he is not, the result is true, and the
        // caller's check that he was not served fails.
        if (service.lines().contains(refused)) // and closed at once
            return !QTest::qWaitFor(
                [&] { return peer->sok.state() == QAbstractSocket::UnconnectedState; });
        return service.lines().contains(accepted);
    };

    QVERIFY(reload("address = ::\nport = 1256\nmax-per-address = 2\n"));
    QVERIFY(service.logged(QStringLiteral(" server strated at [::]:1256")));
    QVERIFY(!served()); // three, as 127.0.0.1 on the IPv4 listener
    QVERIFY(served(QHostAddress::LocalHostIPv6));
    // Three less one leaves two, which is still the full number. After the second has gone there
    // is one, so one more is served and the next is refused.
    users.at(0)->sok.disconnectFromHost();
    QVERIFY(service.logged(" user_001 left from " + usersAt.at(0) + ": closed by the peer"));
    QVERIFY(!served()); // two still
    users.at(1)->sok.disconnectFromHost();
    QVERIFY(service.logged(" user_002 left from " + usersAt.at(1) + ": closed by the peer"));
    QVERIFY(served());
    QVERIFY(!served());

    QVERIFY(reload("address = ::\nport = 1256\nmax-per-address = 0\n"));
    QVERIFY(served());
    QVERIFY(served());
    users.at(2)->send(cmdPublicMessage, {QStringLiteral("still here")});
    QTRY_COMPARE(users.at(2)->count(cmdPublicMessage), 1);
    QVERIFY(service.stopped());
    qDeleteAll(peers);
}

void tst_ServerD::journalPriorities_data()
{
    // JOURNAL_STREAM tells a program which file its output is, by device and inode, if it is
    // connected to the journal. The prefixes may appear only when this matches the real output.
    QTest::addColumn<int>("stream"); // what JOURNAL_STREAM names: 0 the output, 1 another file,
                                     // 2 no stream at all
    QTest::newRow("the output is the journal") << 0;
    QTest::newRow("the journal is another stream") << 1;
    QTest::newRow("no device and inode") << 2;
}

// Where standard output is the journal, each line begins with its priority: informational,
// warning (a connection refused, a reload that fails) or error (no listener); elsewhere the lines
// stay as they are.
void tst_ServerD::journalPriorities()
{
    QFETCH(int, stream);

    QTemporaryDir dir;
    const QString outPath = dir.filePath(QStringLiteral("journal"));
    const QString otherPath = dir.filePath(QStringLiteral("other"));
    // Both files are created first, because their device and inode numbers are needed before the
    // program starts.
    for (const QString &path : {outPath, otherPath}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The word struct is needed here, since stat is also the name of the function called next.
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(stream == 1 ? otherPath : outPath).constData(), &status), 0);
    // Device and inode in decimal with a colon between them. In the third case the text is no such
    // pair and can match nothing.
    const QString journalStream =
        stream == 2
            ? QStringLiteral("journal")
            : QStringLiteral("%1:%2").arg(qulonglong(status.st_dev)).arg(qulonglong(status.st_ino));
    // The output goes to a file and not to this process, so Service::out stays empty and the file
    // is read again at each look.
    const auto journal = [&] {
        QFile file(outPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Puts the priority in front of an expected line, as <6>, in the one case where the output is
    // the named stream; in the others the line is expected bare.
    const auto line = [&](int priority, const QString &text) {
        return stream == 0 ? QStringLiteral("<%1>").arg(priority) + text : text;
    };
    // Standard output and error go to the file, as systemd connects both to the journal.
    const QStringList launcher{QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("exec \"$0\" \"$@\" >>\"%1\" 2>&1").arg(outPath)};
    const QStringList environment{QStringLiteral("JOURNAL_STREAM=") + journalStream,
                                  QStringLiteral("QT_LOGGING_RULES=default.debug=false")};
    // Unlike Service::logLines(), this finds the stamp anywhere in the line, because a priority
    // may stand before it: "<6>", stamp and " server stopped" become "<6> server stopped". It
    // knows only stamps that end in Z, so the program is run in UTC.
    const auto texts = [](const QByteArray &bytes) {
        QStringList all;
        static const QRegularExpression stamp(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"));
        for (const QString &l :
             QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            all.append(QString(l).remove(stamp));
        return all;
    };

    {
        // A limit of one lets the first peer in and has the second refused, which gives a warning
        // beside the informational lines.
        TestConfig config("port = 1240\nmax-per-address = 1\n");
        Service service({QStringLiteral("--config"), config.path},
                        environment + QStringList{"TZ=UTC"}, launcher);
        QVERIFY(QTest::qWaitFor([&] { return journal().contains("server strated at"); }, 10000));
        EventLoopPeer kept(1240);
        QVERIFY(kept.sok.waitForConnected(5000));
        const QString keptAt = endpointOf(kept.sok);
        // The first peer's line has to be there before the second connects, so that it is certain
        // which of them is refused.
        QVERIFY(QTest::qWaitFor([&] { return journal().contains("connection from"); }, 10000));
        EventLoopPeer refused(1240);
        QVERIFY(refused.sok.waitForConnected(5000));
        const QString refusedAt = endpointOf(refused.sok);
        QVERIFY(QTest::qWaitFor([&] { return journal().contains("refused"); }, 10000));
        config.write("port = 0\n");
        // The signal reaches the program itself, because exec in the launcher's script replaces
        // the shell and keeps its process id.
        service.signal(SIGHUP);
        QVERIFY(QTest::qWaitFor([&] { return journal().contains("not read again"); }, 10000));
        QVERIFY(service.stopped());
        QCOMPARE(
            texts(journal()),
            (QStringList{
                line(6, " configuration read from " + config.path),
                line(6, " server strated at 127.0.0.1:1240"), line(6, " connection from " + keptAt),
                line(4, " connection from " + refusedAt +
                            " refused: max-per-address (1) reached for 127.0.0.1"),
                line(4, " configuration not read again, the settings stay: " + config.path +
                            ":1: port \"0\" is no whole number from 1 to 65535"),
                line(6, " server stopped at 127.0.0.1:1240")}));
    }
    // Empties the file for the second run. The first program has ended with the block above, so
    // nothing writes to it any more.
    QVERIFY(QFile::resize(outPath, 0));
    {
        // Holds the port for as long as the block lasts, so that the program cannot listen there.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 1241));
        Service service({QStringLiteral("--config"), QStringLiteral("/dev/null"),
                         QStringLiteral("--port"), QStringLiteral("1241")},
                        environment + QStringList{"TZ=UTC"}, launcher);
        QVERIFY(service.finished());
        QCOMPARE(service.process.exitCode(), 1);
        // Standard error goes to the same file, so its message is seen too and carries the
        // priority as well. It has no time stamp, so its text follows the priority directly,
        // without the space of the log lines.
        QCOMPARE(texts(journal()),
                 (QStringList{line(6, " configuration read from /dev/null"),
                              line(3, " server not strated at 127.0.0.1:1241"),
                              line(3, "chat-serverd: cannot listen on 127.0.0.1:1241: The bound "
                                      "address is already in use")}));
    }
}

void tst_ServerD::configFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("logMessages");

    QTest::newRow("address and port") << QByteArray("address = 127.0.0.3\nport = 1240\n")
                                      << QStringList() << "127.0.0.3:1240" << false;
    // Spaces and tabs around keys and values are dropped, a comment may follow a value, lines may
    // end in CRLF, and the last line counts even without a line feed.
    QTest::newRow("comments, blanks, CRLF, no final line feed")
        << QByteArray("# the port\r\n\r\n   port=1241   # not 1234\r\n\taddress\t=\t127.0.0.4")
        << QStringList() << "127.0.0.4:1241" << false;
    QTest::newRow("messages logged") << QByteArray("log-messages = true\nmax-per-address = 3\n")
                                     << QStringList() << "127.0.0.1:1234" << true;
    // The port and log-messages are given in both places and are taken from the options; the
    // address is in the file alone and comes from there.
    QTest::newRow("the options win")
        << QByteArray("address = 127.0.0.5\nport = 1242\nlog-messages = false\n")
        << QStringList{"--port", "1243", "--log-messages"} << "127.0.0.5:1243" << true;
    // The shipped file is read when the table is made. Its row expects the same endpoint and the
    // same silence about messages as a start without settings, so a change of those defaults in
    // the file fails here.
    QFile shipped(QStringLiteral(CHAT_SERVERD_SHIPPED_CONFIG));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("the file that the package installs")
        << shipped.readAll() << QStringList() << "127.0.0.1:1234" << false;
}

// The settings of the file take effect, and the options win over them.
void tst_ServerD::configFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    QFETCH(QString, endpoint);
    QFETCH(bool, logMessages);

    const TestConfig config(content);
    Service service(QStringList{"--config", config.path} + arguments);
    QVERIFY2(service.logged(" server strated at " + endpoint), service.err.constData());
    QList<EventLoopPeer *> peers;
    // Splitting at colons this way works for IPv4 endpoints, which all the rows use.
    auto *alice = new EventLoopPeer(quint16(endpoint.section(':', -1).toUInt()),
                                    QHostAddress(endpoint.section(':', 0, 0)));
    peers.append(alice);
    QVERIFY(alice->logIn(QStringLiteral("alice_01")));
    alice->send(cmdPublicMessage, {QStringLiteral("hello")});
    QTRY_COMPARE(alice->count(cmdPublicMessage), 1);
    const QString aliceAt = endpointOf(alice->sok);
    QVERIFY(service.stopped());
    QStringList expected{" configuration read from " + config.path,
                         " server strated at " + endpoint, " connection from " + aliceAt,
                         " alice_01 joined from " + aliceAt};
    // The message has been sent in either case; whether its line is expected depends on the
    // setting in effect.
    if (logMessages)
        expected += " message from alice_01: hello to all";
    expected += " server stopped at " + endpoint;
    QCOMPARE(service.lines(), expected);
    qDeleteAll(peers);
}

void tst_ServerD::configFaults_data()
{
    // A fault that begins with F: comes from the file, followed by the number of the line. The
    // path is put in when the test runs, since each run has a directory of its own.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("faults"); // F: the file's path

    // The end of the message about an unknown setting, which lists all the settings. A setting
    // that is added to the program must be added here too.
    const QString settings =
        QStringLiteral("(the settings are address, port, max-per-address, log-messages, web-port, "
                       "web-address, web-host-names)");
    QTest::newRow("no key = value") << QByteArray("port 1234\n") << QStringList()
                                    << QStringList{"F:1: \"port 1234\" is no setting: a setting "
                                                   "is \"key = value\""};
    QTest::newRow("unknown key") << QByteArray("# the address\n\nadress = 127.0.0.1\n")
                                 << QStringList()
                                 << QStringList{"F:3: unknown setting \"adress\" " + settings};
    QTest::newRow("a key's case") << QByteArray("Port = 1234\n") << QStringList()
                                  << QStringList{"F:1: unknown setting \"Port\" " + settings};
    // The value is taken as a whole: neither the 12 of 12x4 nor the first of two numbers is
    // accepted, and an empty value is a fault, not the default.
    for (const char *port : {"0", "65536", "-1", "12x4", "", "1234 1235"})
        QTest::newRow(qPrintable(QStringLiteral("port \"%1\"").arg(port)))
            << QByteArray("port = ") + port << QStringList()
            << QStringList{
                   QStringLiteral("F:1: port \"%1\" is no whole number from 1 to 65535").arg(port)};
    // A repeated setting is a fault even when both values are the same, and the message names the
    // line of the first.
    QTest::newRow("a key twice") << QByteArray("port = 1240\naddress = ::1\nport = 1240\n")
                                 << QStringList()
                                 << QStringList{"F:3: port is set again (first on line 1)"};
    QTest::newRow("host name")
        << QByteArray("address = localhost") << QStringList()
        << QStringList{"F:1: address \"localhost\" is no numeric IPv4 or IPv6 address (host and "
                       "interface names are not looked up)"};
    QTest::newRow("link-local without interface")
        << QByteArray("address = fe80::1") << QStringList()
        << QStringList{"F:1: address \"fe80::1\" is a link-local IPv6 address without its network "
                       "interface: give it as fe80::1%eth0, with the interface's name"};
    QTest::newRow("IPv4-mapped")
        << QByteArray("address = ::ffff:192.0.2.7") << QStringList()
        << QStringList{"F:1: address \"::ffff:192.0.2.7\" is an IPv4 address in IPv6 form, which "
                       "cannot be listened on: give it as 192.0.2.7"};
    QTest::newRow("max-per-address")
        << QByteArray("max-per-address = -1") << QStringList()
        << QStringList{"F:1: max-per-address \"-1\" is no whole number of 0 (no limit) or more"};
    QTest::newRow("log-messages") << QByteArray("log-messages = yes") << QStringList()
                                  << QStringList{"F:1: log-messages \"yes\" is neither true nor "
                                                 "false"};
    QTest::newRow("web-port") << QByteArray("web-port = 0") << QStringList()
                              << QStringList{"F:1: web-port \"0\" is neither off nor a whole "
                                             "number from 1 to 65535"};
    QTest::newRow("web-address") << QByteArray("web-address = chat.lan") << QStringList()
                                 << QStringList{"F:1: web-address \"chat.lan\" is no numeric IPv4 "
                                                "or IPv6 address (host and interface names are "
                                                "not looked up)"};
    // Only the name at fault is quoted; the valid one before it in the list is not.
    QTest::newRow("web-host-names")
        << QByteArray("web-host-names = chat.lan, under_score") << QStringList()
        << QStringList{"F:1: web-host-names \"under_score\" is no host name (letters, digits and "
                       "hyphens between dots)"};
#ifndef CHAT_WEB
    // The option is refused in such a build instead of being ignored. The message names the option
    // and no line of a file.
    QTest::newRow("web-port, in a build without the web page")
        << QByteArray() << QStringList{"--web-port", "8080"}
        << QStringList{"--web-port cannot be set: this build of chat-serverd has no web page (it "
                       "was built without Qt's HTTP Server and WebSockets)"};
#endif
    // Faults quote what the file contains, so control characters are escaped here as they are in
    // the log.
    QTest::newRow("control characters shown")
        << QByteArray("\x1b[2J = 1\n") << QStringList()
        << QStringList{"F:1: unknown setting \"\\x1b[2J\" " + settings};
    // Reading does not stop at the first fault. Those of the options come first, then those of the
    // file in the order of its lines.
    QTest::newRow("every fault, and the options' too")
        << QByteArray("port = 1240\nport = 1241\nbogus\nlog-messages = 1\n")
        << QStringList{"--address", "::ffff:127.0.0.1"}
        << QStringList{"--address \"::ffff:127.0.0.1\" is an IPv4 address in IPv6 form, which "
                       "cannot be listened on: give it as 127.0.0.1",
                       "F:2: port is set again (first on line 1)",
                       "F:3: \"bogus\" is no setting: a setting is \"key = value\"",
                       "F:4: log-messages \"1\" is neither true nor false"};
    // These rows name their own file in the arguments, so the file written by the test is not used
    // for them.
    QTest::newRow("not there") << QByteArray() << QStringList{"--config", "/nonexistent.conf"}
                               << QStringList{"cannot read /nonexistent.conf: No such file or "
                                              "directory"};
    QTest::newRow("a directory") << QByteArray() << QStringList{"--config", "/"}
                                 << QStringList{"cannot read /: file to open is a directory"};
    // This device has no end, so the program has to stop reading at a limit; without one, the wait
    // for its end would time out.
    QTest::newRow("no end") << QByteArray() << QStringList{"--config", "/dev/zero"}
                            << QStringList{"cannot read /dev/zero: it is larger than 1 MiB, which "
                                           "no configuration file is"};
}

// Each fault is one line that names the file and its line, and the status is 2, whether the
// program was to serve or to check the file; it never listens.
void tst_ServerD::configFaults()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, faults);

    const TestConfig config(content);
    // The option goes into the fetched copy of the arguments, so both runs of the loop below have
    // it.
    if (!arguments.contains(QStringLiteral("--config")))
        arguments += {QStringLiteral("--config"), config.path};
    for (const QStringList &mode : {QStringList(), QStringList{QStringLiteral("--check-config")}}) {
        Service service(arguments + mode);
        QVERIFY(service.finished());
        QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.process.exitCode(), 2);
        QStringList expected;
        // The pattern is tied to the beginning, so an F: further on in a message would stay as it
        // is.
        for (const QString &fault : faults)
            expected.append(QStringLiteral("chat-serverd: ") +
                            QString(fault).replace(QRegularExpression(QStringLiteral("^F:")),
                                                   config.path + QLatin1Char(':')));
        QCOMPARE(service.errorLines(), expected);
        // Not even the line about the configuration being read appears, so the faults are found
        // before the service logs anything.
        QVERIFY(service.out.isEmpty());
    }
}

// --check-config shows the settings of the file and the options, never listens (the port it
// names may be taken), and exits with 0.
void tst_ServerD::checkConfig()
{
    // With the port taken, a program that tried to listen would fail; status 0 shows that it did
    // not try.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 1244));
    const TestConfig config("address = 127.0.0.1\nport = 1244 # taken\nmax-per-address = 16\n");
    // The address is given in the file and as an option, and the option has to win in the output
    // as well.
    Service check({QStringLiteral("--config"), config.path, QStringLiteral("--check-config"),
                   QStringLiteral("--log-messages"), QStringLiteral("-a"), QStringLiteral("::")});
    QVERIFY(check.finished());
    QCOMPARE(check.process.exitCode(), 0);
    // The output has the form of a configuration file, its first line being a comment. The web
    // address, set nowhere, is shown with the value of address. The empty text at the end is what
    // split() leaves after the last line feed.
    QCOMPARE(QString::fromUtf8(check.out).split(QLatin1Char('\n')),
             (QStringList{"# From " + config.path + " and the command line:", "address = ::",
                          "port = 1244", "max-per-address = 16", "log-messages = true",
                          "web-port = off", "web-address = ::", "web-host-names = ", ""}));
    QCOMPARE(check.err, QByteArray());
}

void tst_ServerD::defaultConfigFile_data()
{
    // A null array means that there is no file, which differs from an empty file; the test asks
    // isNull().
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QStringList>("lines");

    const QString path = QStringLiteral("/etc/lanchat/chat-serverd.conf");
    QTest::newRow("there") << QByteArray("port = 1245\n")
                           << QStringList{" configuration read from " + path,
                                          " server strated at 127.0.0.1:1245"};
    QTest::newRow("not there") << QByteArray()
                               << QStringList{" no configuration file at " + path,
                                              " server strated at 127.0.0.1:1234"};
}

// With no --config, the program reads /etc/lanchat/chat-serverd.conf if it is there. The test
// gives it an /etc of its own: a copy of this machine's, mounted over it for the program alone.
void tst_ServerD::defaultConfigFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);

    // Checked before anything is copied or mounted. Without the rights the test is skipped and not
    // counted as failed.
    if (::geteuid() != 0)
        QSKIP("needs root, to mount an /etc of its own for the program");
    QTemporaryDir dir;
    const QString etc = dir.filePath(QStringLiteral("etc"));
    QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                               {QStringLiteral("-a"), QStringLiteral("/etc"), etc}),
             0);
    // The machine's own configuration may have come along in the copy. It is removed so that both
    // rows start alike; a directory that does not exist counts as removed.
    QVERIFY(QDir(etc + QStringLiteral("/lanchat")).removeRecursively());
    if (!content.isNull()) {
        QVERIFY(QDir(etc).mkdir(QStringLiteral("lanchat")));
        QFile file(etc + QStringLiteral("/lanchat/chat-serverd.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The new mount namespace with private propagation keeps the mount below away from the rest of
    // the machine; it vanishes when the program ends.
    const QStringList ownMounts{QStringLiteral("unshare"), QStringLiteral("--mount"),
                                QStringLiteral("--propagation"), QStringLiteral("private"),
                                QStringLiteral("--")};
    // A trial with the command true: containers often forbid new mount namespaces even to root,
    // and then there is nothing to test here.
    if (QProcess::execute(ownMounts.constFirst(), ownMounts.mid(1) + QStringList{"true"}) != 0)
        QSKIP("no mount namespace here, in which the program could have an /etc of its own");
    // No --config is added behind a launcher, which this test depends on. The program starts only
    // if the mount has succeeded, and exec lets it take the shell's place, so that the stop signal
    // reaches it.
    Service service({}, {},
                    ownMounts + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("mount --bind \"%1\" /etc && exec "
                                                           "\"$0\" \"$@\"")
                                                .arg(etc)});
    QVERIFY2(service.logged(lines.constLast()), service.err.constData());
    QVERIFY(service.stopped());
    // Compares the first two lines; the line about the stop follows them.
    QCOMPARE(service.lines().mid(0, 2), lines);
}

// SIGHUP reads the file again and moves the listener where it says, as the window's Stop and
// Start do: the users online stay connected and chat on. A file at fault, or an endpoint that
// cannot be listened on, leaves the listener where it is.
void tst_ServerD::reloadKeepsUsers()
{
    TestConfig config("port = 1250\n");
    Service service({QStringLiteral("--config"), config.path});
    QVERIFY2(service.logged(QStringLiteral(" server strated at 127.0.0.1:1250")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    EventLoopPeer *alice = EventLoopPeer::loggedIn(1250, QStringLiteral("alice_01"), peers);
    EventLoopPeer *bob = EventLoopPeer::loggedIn(1250, QStringLiteral("bob_0002"), peers);
    // The number of public messages sent so far. Bob must have received exactly as many, so a lost
    // or doubled message shows at the next call.
    int heard = 0;
    const auto chat = [&](const QString &words) {
        alice->send(cmdPublicMessage, {words});
        ++heard;
        return QTest::qWaitFor([&] { return bob->count(cmdPublicMessage) == heard; }, 5000);
    };
    // Waits for the last line that the reload is to write. That line must not be in the log
    // already, or the wait would end before the reload has happened; each call below names a new
    // one.
    const auto reload = [&](const QByteArray &content, const QString &lastLine) {
        config.write(content);
        service.signal(SIGHUP);
        return service.logged(lastLine);
    };
    // Grows along with the steps below and is compared once, at the end, so the order of all the
    // lines is checked.
    QStringList expected{" configuration read from " + config.path,
                         " server strated at 127.0.0.1:1250",
                         " alice_01 joined from " + endpointOf(alice->sok),
                         " bob_0002 joined from " + endpointOf(bob->sok)};

    // A new port, and the messages logged from now on.
    QVERIFY(reload("port = 1251\nlog-messages = true\n", " server strated at 127.0.0.1:1251"));
    // The log tells the stop of the old listener before the start of the new one.
    expected += {" configuration read from " + config.path, " server stopped at 127.0.0.1:1250",
                 " server strated at 127.0.0.1:1251"};
    QVERIFY(chat(QStringLiteral("still here")));
    expected += " message from alice_01: still here to all";
    // The old port is given up, while alice and bob, who came through it, have just chatted.
    QVERIFY(!accepts(1250));
    EventLoopPeer *carol = EventLoopPeer::loggedIn(1251, QStringLiteral("carol_03"), peers);
    QCOMPARE(carol->sok.state(), QAbstractSocket::ConnectedState);
    expected += " carol_03 joined from " + endpointOf(carol->sok);

    // A file at fault: nothing changes.
    const QString notRead = " configuration not read again, the settings stay: " + config.path;
    // The file also asks for messages to be no longer logged. That line is valid, but a file with
    // a fault is not applied in part, so the next message still has its line.
    QVERIFY(reload("port = 70000\nlog-messages = false\n",
                   notRead + ":1: port \"70000\" is no whole number from 1 to 65535"));
    expected += notRead + ":1: port \"70000\" is no whole number from 1 to 65535";
    QVERIFY(chat(QStringLiteral("logged still")));
    expected += " message from alice_01: logged still to all";

    // An endpoint that cannot be listened on: the old listener stays.
    QTcpServer holder;
    // Keeps port 1252 taken until the end of the test.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 1252));
    const QString taken = " server not strated at 127.0.0.1:1252: The bound address is already in "
                          "use; it goes on listening at 127.0.0.1:1251";
    QVERIFY(reload("port = 1252\nlog-messages = true\n", taken));
    // The file itself was read without fault, so its line comes first; what failed is the
    // listening, and the message names the endpoint that stays in use.
    expected += {" configuration read from " + config.path, taken};
    const QString absent = " server not strated at 192.0.2.1:1251: The address is not available; "
                           "it goes on listening at 127.0.0.1:1251";
    QVERIFY(reload("address = 192.0.2.1\nport = 1251\nlog-messages = true\n", absent));
    expected += {" configuration read from " + config.path, absent};
    QVERIFY(accepts(1251));

    // Every IPv4 and IPv6 address on the same port, which the old listener holds on one of them.
    QVERIFY(
        reload("address = ::\nport = 1251\nlog-messages = true\n", " server strated at [::]:1251"));
    expected += {" configuration read from " + config.path, " server stopped at 127.0.0.1:1251",
                 " server strated at [::]:1251"};
    QVERIFY(accepts(1251, QHostAddress::LocalHostIPv6));
    QVERIFY(chat(QStringLiteral("and on")));
    expected += " message from alice_01: and on to all";

    // Includes carol, who came through the second listener: none of the reloads has cost a user
    // his connection.
    for (const EventLoopPeer *peer : std::as_const(peers))
        QCOMPARE(peer->sok.state(), QAbstractSocket::ConnectedState);
    QVERIFY(service.stopped());
    expected += " server stopped at [::]:1251";
    // The probes made by accepts() leave lines at times that cannot be foretold, so these are
    // filtered out before the comparison.
    QCOMPARE(withoutConnections(service.lines()), expected);
    qDeleteAll(peers);
}

// The options still win over the file that a reload reads.
#ifdef CHAT_WEB
// The web page's listener moves on a reload as the chat's does, and goes when web-port goes; the
// web users stay. Its connections count with the chat's against max-per-address, and the stop
// tells each web user why.
void tst_ServerD::webPageMovesAndStops()
{
    // Both kinds of listener share the limit of three, which the two users and carol will fill.
    TestConfig config("port = 1260\nweb-port = 1261\nmax-per-address = 3\n");
    Service service({QStringLiteral("--config"), config.path},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" web page served at 127.0.0.1:1261")),
             service.err.constData());
    QList<EventLoopPeer *> peers;
    EventLoopPeer *alice = EventLoopPeer::loggedIn(1260, QStringLiteral("alice_01"), peers);
    const QString aliceAt = endpointOf(alice->sok);
    auto *bob = new WebLoopPeer(1261);
    peers.append(bob);
    QVERIFY(bob->logIn(QStringLiteral("bob_0002")));
    // The log marks connections of the web page with these words after the endpoint.
    const QString bobAt = endpointOf(bob->web) + QStringLiteral(" over the web");
    QVERIFY(alice->take(frame(cmdUserJoined, {"bob_0002"})));
    const auto reload = [&](const QByteArray &content, const QString &lastLine) {
        config.write(content);
        service.signal(SIGHUP);
        return service.logged(lastLine);
    };

    QVERIFY(reload("port = 1260\nweb-port = 1262\nmax-per-address = 3\n",
                   " web page served at 127.0.0.1:1262"));
    QVERIFY(!accepts(1261));
    // Bob came through port 1261, which is now closed. His message shows that his connection has
    // outlived its listener, and it reaches the other users as well as himself.
    bob->send(cmdPublicMessage, {QStringLiteral("moved")});
    QVERIFY(alice->take(frame(cmdPublicMessage, {"bob_0002", "moved"})));
    QVERIFY(bob->take(frame(cmdPublicMessage, {"bob_0002", "moved"})));
    // Two users and one more connection: the next, whichever port it comes to, is one too many.
    auto *carol = new WebLoopPeer(1262);
    peers.append(carol);
    QVERIFY(carol->logIn(QStringLiteral("carol_03")));
    const QString carolAt = endpointOf(carol->web) + QStringLiteral(" over the web");
    QVERIFY(alice->take(frame(cmdUserJoined, {"carol_03"})));
    QVERIFY(bob->take(frame(cmdUserJoined, {"carol_03"})));
    // A plain TCP connection that sends nothing is enough: it is counted and refused before any
    // HTTP request or WebSocket handshake.
    QTcpSocket past;
    past.connectToHost(QHostAddress::LocalHost, 1262);
    QVERIFY(past.waitForConnected(5000));
    const QString pastAt = endpointOf(past) + QStringLiteral(" over the web");
    QTRY_COMPARE(past.state(), QAbstractSocket::UnconnectedState);

    // The file no longer has web-port, which turns the web page off. The chat's own listener on
    // port 1260 is not touched, so it has no line here.
    QVERIFY(reload("port = 1260\nmax-per-address = 3\n", " web page stopped at 127.0.0.1:1262"));
    QVERIFY(!accepts(1262));
    alice->send(cmdPublicMessage, {QStringLiteral("still here")});
    QVERIFY(bob->take(frame(cmdPublicMessage, {"alice_01", "still here"})));

    QVERIFY(service.stopped());
    QTRY_COMPARE(bob->web.state(), QAbstractSocket::UnconnectedState);
    // 1001 is the WebSocket close code for an endpoint that is going away. It and the reason reach
    // the browser, where a plain chat connection would merely end.
    QCOMPARE(int(bob->web.closeCode()), 1001);
    QCOMPARE(bob->web.closeReason(), QStringLiteral("the server stops"));
    QCOMPARE(
        withoutConnections(service.lines()),
        (QStringList{" configuration read from " + config.path, " server strated at 127.0.0.1:1260",
                     " web page served at 127.0.0.1:1261", " alice_01 joined from " + aliceAt,
                     " bob_0002 joined from " + bobAt, " configuration read from " + config.path,
                     " web page stopped at 127.0.0.1:1261", " web page served at 127.0.0.1:1262",
                     " carol_03 joined from " + carolAt, " configuration read from " + config.path,
                     " web page stopped at 127.0.0.1:1262", " server stopped at 127.0.0.1:1260"}));
    // The filter above has dropped this line with the others about connections, so it is looked
    // for in the complete log.
    QVERIFY(service.lines().contains(" connection from " + pastAt +
                                     " refused: max-per-address (3) reached for 127.0.0.1"));
    qDeleteAll(peers);
}

// The page is served under the names of web-host-names besides the server's own, and under no
// other, which a site of somebody else's could point at it. A refused handshake has its line.
void tst_ServerD::webHostNames()
{
    // The names are given with capitals and with a space after the comma, while the requests below
    // use small letters: case and blanks make no difference.
    Service service({QStringLiteral("--web-port"), QStringLiteral("1263"),
                     QStringLiteral("--web-host-names"), QStringLiteral("Chat.Example.lan, chat")},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY2(service.logged(QStringLiteral(" web page served at 127.0.0.1:1263")),
             service.err.constData());
    // Sends a request by hand, so that the Host header can be chosen freely, and returns the first
    // line of the answer, or nothing if no connection is made.
    const auto status = [](const QByteArray &host) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, 1263);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        QByteArray answer;
        // An answer may arrive in pieces, so reading goes on until the first line is complete. The
        // wait ends the loop when nothing more comes for five seconds or the server closes.
        while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer.left(answer.indexOf("\r\n"));
    };
    // The numeric address is accepted without being listed, as it is the server's own; an unlisted
    // name gets 403 although the request came to the right address.
    QCOMPARE(status("chat.example.lan:1263"), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(status("chat:1263"), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(status("127.0.0.1:1263"), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(status("evil.example:1263"), QByteArray("HTTP/1.1 403 Forbidden"));

    // A handshake of another origin is refused, and its line shows what the peer sent, escaped.
    QTcpSocket foreign;
    foreign.connectToHost(QHostAddress::LocalHost, 1263);
    QVERIFY(foreign.waitForConnected(5000));
    // The Host header names a permitted host, so the refusal can be due to the origin alone. The
    // origin carries an escape character, which the log has to show as \x1b.
    foreign.write("GET /chat HTTP/1.1\r\nHost: chat:1263\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nOrigin: http://evil\x1b[2J.example\r\n\r\n");
    QVERIFY(service.logged(" web handshake from " + endpointOf(foreign) +
                           " over the web refused: the origin \"http://evil\\x1b[2J.example\" is "
                           "not the page's"));
    QVERIFY(service.stopped());
}
#endif

void tst_ServerD::reloadKeepsOptions()
{
    // The file and the option name different ports, and the reload changes the file's. The
    // listener has to stay at 1254 throughout.
    TestConfig config("port = 1253\n");
    Service service({QStringLiteral("--config"), config.path, QStringLiteral("--port"),
                     QStringLiteral("1254")});
    QVERIFY(service.logged(QStringLiteral(" server strated at 127.0.0.1:1254")));
    config.write("port = 1255\naddress = 127.0.0.1\n");
    service.signal(SIGHUP);
    // Nothing about the listener is logged when it does not move, so the second copy of this line
    // is the sign that the reload has been done.
    QTRY_COMPARE(service.lines().count(" configuration read from " + config.path), 2);
    QVERIFY(accepts(1254));
    QVERIFY(!accepts(1255));
    QVERIFY(service.stopped());
    // Between the two readings and the final stop there is no line about stopping or starting: the
    // listener stayed as it was.
    QCOMPARE(withoutConnections(service.lines()),
             (QStringList{
                 " configuration read from " + config.path, " server strated at 127.0.0.1:1254",
                 " configuration read from " + config.path, " server stopped at 127.0.0.1:1254"}));
}

void tst_ServerD::listensWhereAsked_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");

    QTest::newRow("::, every address") << "::"
                                       << "[::]:1234" << true << true;
    QTest::newRow("0.0.0.0, every IPv4 address") << "0.0.0.0"
                                                 << "0.0.0.0:1234" << true << false;
    QTest::newRow("::1 alone") << "::1"
                               << "[::1]:1234" << false << true;
    QTest::newRow("127.0.0.1 alone") << "127.0.0.1"
                                     << "127.0.0.1:1234" << true << false;
}

// :: is every IPv4 and IPv6 address, 0.0.0.0 every IPv4 one.
void tst_ServerD::listensWhereAsked()
{
    QFETCH(QString, address);
    QFETCH(QString, endpoint);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);

    Service service({QStringLiteral("--address"), address});
    QVERIFY2(service.logged(" server strated at " + endpoint), service.err.constData());
    // Both families are tried in each row, so a listener that takes more than it was asked to is
    // noticed as well as one that takes less.
    QCOMPARE(accepts(1234, QHostAddress::LocalHost), ipv4);
    QCOMPARE(accepts(1234, QHostAddress::LocalHostIPv6), ipv6);
    QVERIFY(service.stopped());
}

void tst_ServerD::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << "chat-serverd: Unknown option 'bogus'.";
    QTest::newRow("no value") << QStringList{"--port"}
                              << "chat-serverd: Missing value after '--port'.";
    // The option is a switch: on the command line it takes no value, although in the file it is
    // written with true or false.
    QTest::newRow("value of a flag") << QStringList{"--log-messages=yes"}
                                     << "chat-serverd: Unexpected value after '--log-messages'.";
    QTest::newRow("argument") << QStringList{"now"} << "chat-serverd: unexpected argument \"now\"";
    const QString notPort = QStringLiteral("chat-serverd: --port \"%1\" is no whole number from 1 "
                                           "to 65535");
    // The same range as in the file, but the message names the option instead of a line.
    for (const char *port : {"0", "65536", "-1", "12x4", ""})
        QTest::newRow(qPrintable(QStringLiteral("port \"%1\"").arg(port)))
            << QStringList{"--port", port} << notPort.arg(port);
    const QString notAddress = QStringLiteral(
        "chat-serverd: --address \"%1\" is no numeric IPv4 or IPv6 address (host and interface "
        "names are not looked up)");
    // Brackets belong to the written endpoint and not to the address, so [::1] is refused here
    // although the log prints it that way.
    for (const char *address : {"localhost", "eth0", "300.1.1.1", "[::1]", ""})
        QTest::newRow(qPrintable(QStringLiteral("address \"%1\"").arg(address)))
            << QStringList{"--address", address} << notAddress.arg(address);
    // The advice repeats the address that was given and adds an example of an interface to it.
    QTest::newRow("link-local without interface")
        << QStringList{"-a", "fe80::1:2"}
        << "chat-serverd: --address \"fe80::1:2\" is a link-local IPv6 address without its "
           "network interface: give it as fe80::1:2%eth0, with the interface's name";
    QTest::newRow("IPv4-mapped")
        << QStringList{"-a", "::ffff:127.0.0.1"}
        << "chat-serverd: --address \"::ffff:127.0.0.1\" is an IPv4 address in IPv6 form, which "
           "cannot be listened on: give it as 127.0.0.1";
    QTest::newRow("max-per-address")
        << QStringList{"--max-per-address", "many"}
        << "chat-serverd: --max-per-address \"many\" is no whole number of 0 (no limit) or more";
}

// One line that says what is wrong, and status 2; it listens nowhere.
void tst_ServerD::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    Service service(arguments);
    QVERIFY(service.finished());
    QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process.exitCode(), 2);
    // Exactly one line, so no help text or debug line may accompany the message.
    QCOMPARE(service.errorLines(), QStringList{line});
    QVERIFY(service.out.isEmpty());
}

// A port that is taken, an address that is not this machine's or an interface that it lacks:
// one line with the reason, beside the debug lines, and status 1.
void tst_ServerD::listenFails()
{
    // The system chooses the two ports, and the holders keep them taken for the whole test, so the
    // first two cases fail reliably.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QTcpServer holder6;
    QVERIFY(holder6.listen(QHostAddress::LocalHostIPv6, 0));
    const QString port = QString::number(holder.serverPort());
    const QString port6 = QString::number(holder6.serverPort());
    // A table within the test and not a _data slot, because the ports are known only once the
    // holders listen, and these must live as long as the cases run.
    const struct
    {
        QStringList arguments;
        QString endpoint;
        QString line;
    } cases[] = {
        {{"--port", port}, "127.0.0.1:" + port, ": The bound address is already in use"},
        {{"--address", "::1", "--port", port6},
         "[::1]:" + port6,
         ": The bound address is already in use"},
        {{"--address", "192.0.2.1", "--port", port},
         "192.0.2.1:" + port,
         ": The address is not available"},
        {{"--address", "fe80::1%nosuch0"},
         "[fe80::1%nosuch0]:1234",
         ": this computer has no network interface nosuch0"},
    };
    for (const auto &c : cases) {
        Service service(c.arguments, {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
        QVERIFY(service.finished());
        QCOMPARE(service.process.exitCode(), 1);
        QCOMPARE(service.errorLines(),
                 QStringList{"chat-serverd: cannot listen on " + c.endpoint + c.line});
        // The log shows that the settings were read without fault before the listening failed.
        // That is what sets status 1 apart from status 2, where the log stays empty.
        QCOMPARE(service.lines(), (QStringList{" configuration read from /dev/null",
                                               " server not strated at " + c.endpoint}));
    }
}

void tst_ServerD::debugLinesCanBeTurnedOff()
{
    Service service({QStringLiteral("--port"), QStringLiteral("1237")},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY(service.logged(QStringLiteral(" server strated at 127.0.0.1:1237")));
    QList<EventLoopPeer *> peers;
    // A login is needed for the test to mean anything: a client that connects normally causes a
    // debug line on standard error, which must be missing here.
    const EventLoopPeer *quiet = EventLoopPeer::loggedIn(1237, QStringLiteral("quiet_01"), peers);
    QVERIFY(service.logged(" quiet_01 joined from " + endpointOf(quiet->sok)));
    QVERIFY(service.stopped());
    QCOMPARE(service.err, QByteArray());
    qDeleteAll(peers);
}

// The help lists every option, and --help-all, which it lists too, shows help and starts nothing.
void tst_ServerD::helpAndVersion()
{
    for (const char *option : {"--help", "--help-all"}) {
        // Service still adds --config /dev/null in front, so the help has to be shown with other
        // options present as well.
        Service help({QLatin1String(option)});
        QVERIFY(help.finished());
        QCOMPARE(help.process.exitCode(), 0);
        for (const char *listed :
             {"--address <address>", "--port <port>", "--config <file>", "--check-config",
              "--log-messages", "--max-per-address <count>", "--help-all"})
            QVERIFY2(help.out.contains(listed), help.out.constData());
        // The word belongs to the log line about the listener, so its absence shows that nothing
        // was started.
        QVERIFY(!help.out.contains("strated"));
    }
    Service version({QStringLiteral("--version")});
    QVERIFY(version.finished());
    QCOMPARE(version.process.exitCode(), 0);
    // The version comes from the build, and the whole output is compared, so it is this one line
    // and nothing more.
    QCOMPARE(version.out, QByteArray("chat-serverd " CHAT_VERSION "\n"));
}

// Provides an application without a graphical interface, whose event loop the sockets and the
// child process need. The file included after it holds the code that moc generates for the class,
// which is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_ServerD)
#include "tst_serverd.moc"
