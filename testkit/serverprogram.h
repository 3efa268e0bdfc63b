#pragma once

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

// The chat-server program as an operator starts it, with no arguments, headless; stopped at the
// end of its life. Its debug output is kept, or (a benchmark's server, whose output a flood makes
// hundreds of megabytes) goes to traceFile.
class ServerProgram
{
public:
    explicit ServerProgram(const QString &program, const QString &traceFile = QString())
        : _keepsTrace(traceFile.isEmpty())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        if (_keepsTrace) {
            // Read all along, so that the program never waits on a full pipe.
            QObject::connect(&_process, &QProcess::readyReadStandardError,
                             [this] { _trace += _process.readAllStandardError(); });
        } else {
            _process.setStandardErrorFile(traceFile);
        }
        _process.start(program, QStringList());
    }

    ~ServerProgram()
    {
        if (running())
            stop();
    }
    ServerProgram(const ServerProgram &) = delete;
    ServerProgram &operator=(const ServerProgram &) = delete;

    // Waits until the program listens on 127.0.0.1:1234 and accepts there: empty then, else why
    // it does not.
    QString whyNotListening()
    {
        if (!_process.waitForStarted())
            return QStringLiteral("chat-server did not start: ") + _process.errorString();
        if (!_keepsTrace) // nothing to read: it listens when it accepts
            return QTest::qWaitFor([] { return accepts(); }, 10000)
                       ? QString()
                       : QStringLiteral("chat-server accepts no connection on 127.0.0.1:1234");
        const bool reported =
            QTest::qWaitFor([this] { return _trace.contains("started at") || !running(); }, 10000);
        if (_trace.contains("Server not started at"))
            return QStringLiteral("chat-server cannot listen on 127.0.0.1:1234: port 1234 is "
                                  "taken by another program");
        if (!reported)
            return QStringLiteral("chat-server reported no start within 10 s");
        if (!_trace.contains("Server started at QHostAddress(\"127.0.0.1\") : 1234"))
            return QStringLiteral("chat-server ended, or listens elsewhere than 127.0.0.1:1234");
        if (!accepts())
            return QStringLiteral("chat-server accepts no connection on 127.0.0.1:1234");
        return QString();
    }

    bool running() const { return _process.state() != QProcess::NotRunning; }
    qint64 pid() const { return _process.processId(); }

    void stop()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    static bool accepts()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 1234);
        return probe.waitForConnected(5000);
    }

    const bool _keepsTrace;
    QProcess _process;
    QByteArray _trace; // the program's debug output
};
