#include "clientwindow.h"
#include "myserver.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>

// The client window's log, logged in to the real server core in this process, under each set of
// fonts.
class tst_ClientLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void readerKeepsHisPlace();
};

void tst_ClientLog::initTestCase()
{
    const QString missing = missingTestFont();
    QVERIFY2(missing.isEmpty(), qPrintable(missing + QStringLiteral(" is not installed")));
}

void tst_ClientLog::init()
{
    failOnBrokenWiring();
}

// A reader who scrolls down his log with the scroll bar keeps the lines he reads as the
// operator's messages come; back at the top, he sees each new one come.
void tst_ClientLog::readerKeepsHisPlace()
{
    MyServer server(nullptr, nullptr);
    QVERIFY(server.startServer(QHostAddress::LocalHost, 0));
    ClientWindows windows;
    ClientWindow *alice = windows.logIn(server.serverPort(), QStringLiteral("Alice_1"));
    alice->show();
    QVERIFY(QTest::qWaitForWindowExposed(alice));
    int messages = 0;
    const auto add = [&](int count) {
        const int before = int(alice->log().size());
        for (int i = 0; i < count; ++i)
            server.onMessageFromGui(QStringLiteral("message %1").arg(messages++), {});
        return QTest::qWaitFor(
            [&] {
                return waitForList(alice->lwLog()) && alice->lwLog()->count() == before + count;
            },
            30000);
    };
    QVERIFY(add(100));
    QVERIFY(keepsReadersPlace(alice->lwLog(), add));
}

QTEST_MAIN(tst_ClientLog)
#include "tst_clientlog.moc"
