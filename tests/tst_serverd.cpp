/*
 * Starts the chat-serverd program as a child process and judges it from outside: by its log on
 * standard output, its lines on standard error, its exit status and its answer to signals. The
 * Service constructor starts the process, and both streams are gathered while the test's event
 * loop runs, so a test first waits with logged() or finished() and then compares the text. Chat
 * traffic comes from EventLoopPeer clients living in the test process, which share that event
 * loop. Several tests use fixed ports (1234 to 1237 and 4321), which must be free when they run.
 */
#include "commands.h"
#include "eventlooppeer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

// chat-serverd as a service manager runs it: its options, its log on standard output and its
// stop. Each test runs the real program, in this test's own network namespace.
class tst_ServerD : public QObject
{
    Q_OBJECT

private slots:
    void servesAndLogs_data();
    void servesAndLogs();
    void badUsage_data();
    void badUsage();
    void portTaken();
    void hangUpIsIgnored();
    void debugLinesCanBeTurnedOff();
    void helpAndVersion();
};

namespace {

// The program, started with arguments and environment; its output read all along.
class Service
{
public:
    // The two readers are connected before start(), so early output has a receiver. They capture
    // this, which is why the class cannot be copied. The constructor does not wait for the program
    // to come up; callers do that with logged() or finished().
    explicit Service(const QStringList &arguments, const QStringList &environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY")); // it needs none
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Splits at the first equals sign, and the value keeps any later one:
        // "QT_LOGGING_RULES=default.debug=false" sets QT_LOGGING_RULES to "default.debug=false".
        for (const QString &setting : environment)
            env.insert(setting.section(QLatin1Char('='), 0, 0),
                       setting.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start(QStringLiteral(CHAT_SERVERD_PROGRAM), arguments);
    }
    // A failed check returns from the test early, and the process must not go on holding its port
    // for the next one. It is ended here, in the destructor body, because the members go in
    // reverse order: err and out, which the readers append to, are destroyed before process.
    ~Service()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Waits by running the event loop, so output is still collected meanwhile. Returns false if
    // the process still runs after timeoutMs.
    bool finished(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }
    // Looks for a whole line, not for a part of one. As lines() cuts off just the time stamp, text
    // must begin with the space that follows the stamp.
    bool logged(const QString &text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return lines().contains(text); }, timeoutMs);
    }
    // Call it while the process runs: processId() is 0 otherwise, and kill() with 0 signals the
    // caller's whole process group, this test included.
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }

    // The lines of its log, each without its time stamp, which must be there.
    QStringList lines() const
    {
        // Anchored at the start and with milliseconds and a zone, as Z or as hours and minutes.
        // The space after the zone is not part of the match, so it stays in the text that lines()
        // returns.
        static const QRegularExpression stamp(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)"));
        QStringList texts;
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            // A line without a stamp is kept, with a mark in front, so that it breaks a comparison
            // with the expected lines instead of vanishing.
            const QRegularExpressionMatch match = stamp.match(line);
            texts.append(match.hasMatch() ? line.mid(match.capturedLength())
                                          : QStringLiteral("no time stamp: ") + line);
        }
        return texts;
    }
    QStringList errorLines() const
    {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

} // namespace

void tst_ServerD::servesAndLogs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("offset"); // of the time stamps

    QTest::newRow("defaults, UTC") << QStringList() << "127.0.0.1:1234"
                                   << "UTC"
                                   << "Z";
    QTest::newRow("given, Berlin in winter")
        << QStringList{"--address", "127.0.0.2", "--port", "4321"} << "127.0.0.2:4321"
        << "Europe/Berlin"
        << "+01:00";
    QTest::newRow("short options, New York") << QStringList{"-a", "::1", "-p", "1235"} << "::1:1235"
                                             << "America/New_York"
                                             << "-05:00";
}

// Two users chat through it; its log tells what happened; SIGTERM ends it at once and cleanly,
// and both users see their connections end.
void tst_ServerD::servesAndLogs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, endpoint);
    QFETCH(QString, zone);
    QFETCH(QString, offset);

    Service service(arguments, {QStringLiteral("TZ=") + zone});
    QVERIFY2(service.logged(QStringLiteral(" server strated at ") + endpoint),
             service.err.constData());
    // The last colon parts address and port, which also works for IPv6 without brackets:
    // "::1:1235" gives "::1" and 1235.
    const QHostAddress host(endpoint.section(QLatin1Char(':'), 0, -2));
    const auto port = quint16(endpoint.section(QLatin1Char(':'), -1).toUInt());

    QList<EventLoopPeer *> peers;
    const auto connectUser = [&](const QString &name) {
        auto *peer = new EventLoopPeer(port, host);
        peers.append(peer);
        peer->send(cmdLogin, {name});
        return peer;
    };
    // Each step waits for its effect at a client before the next one starts. This fixes the order
    // of the log lines that are compared as a whole at the end.
    EventLoopPeer *alice = connectUser(QStringLiteral("alice_01"));
    QTRY_COMPARE(alice->count(cmdUserList), 1);
    EventLoopPeer *bob = connectUser(QStringLiteral("bob_0002"));
    QTRY_COMPARE(alice->count(cmdUserJoined), 1);
    alice->send(cmdPublicMessage, {QStringLiteral("hello")});
    QTRY_COMPARE(bob->count(cmdPublicMessage), 1);
    bob->send(cmdPrivateMessage, {QStringLiteral("alice_01"), QStringLiteral("psst")});
    QTRY_COMPARE(alice->count(cmdPrivateMessage), 1);

    QElapsedTimer stopping;
    stopping.start();
    service.signal(SIGTERM);
    // The wait allows five seconds, the check after it one. A stop that is merely slow thus fails
    // with its time in milliseconds.
    QVERIFY(service.finished(5000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    // A process that SIGTERM kills by default action is reported as CrashExit. NormalExit with
    // code 0 shows that the program handled the signal and returned by itself.
    QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process.exitCode(), 0);
    QTRY_COMPARE(alice->sok.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(bob->sok.state(), QAbstractSocket::UnconnectedState);

    QCOMPARE(service.lines(),
             (QStringList{" server strated at " + endpoint, " alice_01 joined", " bob_0002 joined",
                          " message from alice_01: hello to all",
                          " message from bob_0002: psst to alice_01",
                          " server stopped at " + endpoint}));
    // lines() has removed the stamps, so the zone is checked in the raw output, where it stands
    // right before the text, as in "Z server strated at".
    QVERIFY2(service.out.contains(offset.toLatin1() + " server strated at"),
             service.out.constData());
    // The debug lines are still there, on standard error.
    QVERIFY(service.err.contains("Client connected"));
    qDeleteAll(peers);
}

void tst_ServerD::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << "chat-serverd: Unknown option 'bogus'.";
    QTest::newRow("no value") << QStringList{"--port"}
                              << "chat-serverd: Missing value after '--port'.";
    QTest::newRow("argument") << QStringList{"now"} << "chat-serverd: unexpected argument \"now\"";
    const QString notPort = QStringLiteral("chat-serverd: --port \"%1\" is no whole number from 1 "
                                           "to 65535");
    // Both neighbours of the valid range (0 and 65536), a sign, a letter among digits, and an
    // option given with an empty value.
    for (const char *port : {"0", "65536", "-1", "12x4", ""})
        QTest::newRow(qPrintable(QStringLiteral("port \"%1\"").arg(port)))
            << QStringList{"--port", port} << notPort.arg(port);
    const QString notAddress = QStringLiteral(
        "chat-serverd: --address \"%1\" is no numeric IPv4 or IPv6 address (host and interface "
        "names are not looked up)");
    for (const char *address : {"localhost", "eth0", "300.1.1.1", ""})
        QTest::newRow(qPrintable(QStringLiteral("address \"%1\"").arg(address)))
            << QStringList{"--address", address} << notAddress.arg(address);
}

// One line that says what is wrong, and status 2; it listens nowhere.
void tst_ServerD::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    Service service(arguments);
    QVERIFY(service.finished(10000));
    QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process.exitCode(), 2);
    // The whole of standard error is compared, so a second line, such as a usage text, would fail.
    QCOMPARE(service.errorLines(), QStringList{line});
    QVERIFY(service.out.isEmpty());
}

// A port that is taken, or an address that is not this machine's: one line with the system's
// reason, beside the debug lines, and status 1.
void tst_ServerD::portTaken()
{
    // Port 0 lets the system choose. The holder lives until the end of the test, so the port stays
    // taken while the first case runs.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());
    const struct
    {
        QStringList arguments;
        QString line;
    } cases[] = {
        {{"--port", port},
         "chat-serverd: cannot listen on 127.0.0.1:" + port +
             ": The bound address is already in use"},
        {{"--address", "192.0.2.1", "--port", port},
         "chat-serverd: cannot listen on 192.0.2.1:" + port + ": The address is not available"},
    };
    for (const auto &c : cases) {
        // With the debug lines off, standard error holds nothing but the error line and can be
        // compared whole.
        Service service(c.arguments, {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
        QVERIFY(service.finished(10000));
        QCOMPARE(service.process.exitCode(), 1);
        QCOMPARE(service.errorLines(), QStringList{c.line});
        QCOMPARE(service.lines().size(), 1); // " server not strated at ..."
        QVERIFY(service.lines().constFirst().startsWith(QLatin1String(" server not strated at ")));
    }
}

void tst_ServerD::hangUpIsIgnored()
{
    Service service({QStringLiteral("--port"), QStringLiteral("1236")});
    QVERIFY(service.logged(QStringLiteral(" server strated at 127.0.0.1:1236")));
    // The default action of SIGHUP ends a process. The login that follows shows that the server
    // still accepts and serves after it, and SIGINT then stops it with code 0.
    service.signal(SIGHUP);
    QList<EventLoopPeer *> peers;
    EventLoopPeer *user = EventLoopPeer::loggedIn(1236, QStringLiteral("after_hup"), peers);
    QCOMPARE(user->sok.state(), QAbstractSocket::ConnectedState);
    QVERIFY(service.logged(QStringLiteral(" after_hup joined")));
    QCOMPARE(service.process.state(), QProcess::Running);
    service.signal(SIGINT);
    QVERIFY(service.finished(5000));
    QCOMPARE(service.process.exitCode(), 0);
    qDeleteAll(peers);
}

void tst_ServerD::debugLinesCanBeTurnedOff()
{
    Service service({QStringLiteral("--port"), QStringLiteral("1237")},
                    {QStringLiteral("QT_LOGGING_RULES=default.debug=false")});
    QVERIFY(service.logged(QStringLiteral(" server strated at 127.0.0.1:1237")));
    QList<EventLoopPeer *> peers;
    // A login gives the server something to report: servesAndLogs() finds "Client connected" on
    // standard error when the rule is not set.
    EventLoopPeer::loggedIn(1237, QStringLiteral("quiet_01"), peers);
    QVERIFY(service.logged(QStringLiteral(" quiet_01 joined")));
    service.signal(SIGTERM);
    QVERIFY(service.finished(5000));
    QCOMPARE(service.err, QByteArray());
    qDeleteAll(peers);
}

void tst_ServerD::helpAndVersion()
{
    Service help({QStringLiteral("--help")});
    QVERIFY(help.finished(10000));
    QCOMPARE(help.process.exitCode(), 0);
    QVERIFY2(help.out.contains("--address <address>") && help.out.contains("--port <port>"),
             help.out.constData());
    Service version({QStringLiteral("--version")});
    QVERIFY(version.finished(10000));
    QCOMPARE(version.process.exitCode(), 0);
    // CHAT_VERSION is a string literal that the compiler joins with its neighbours. The output
    // must be this one line and nothing more.
    QCOMPARE(version.out, QByteArray("chat-serverd " CHAT_VERSION "\n"));
}

// Runs under a QCoreApplication, so the test needs no display either.
QTEST_GUILESS_MAIN(tst_ServerD)
#include "tst_serverd.moc"
