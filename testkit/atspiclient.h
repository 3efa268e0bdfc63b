#pragma once

#include "rununtil.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// The accessibility client of atspiclient.py (beside this file; CHAT_ATSPI_CLIENT is its path),
// attached to this program and spoken to a command a line.
class AtspiClient
{
public:
    explicit AtspiClient(const QStringList &arguments = {})
    {
        _process.setProgram(QStringLiteral(CHAT_ATSPI_CLIENT));
        _process.setArguments(
            QStringList{QStringLiteral("--app"), QCoreApplication::applicationName()} + arguments);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start();
    }
    ~AtspiClient()
    {
        _process.write("quit\n");
        if (!_process.waitForFinished(5000))
            _process.kill();
    }
    AtspiClient(const AtspiClient &) = delete;
    AtspiClient &operator=(const AtspiClient &) = delete;

    // The answer to command, this program's event loop running meanwhile (the client asks it);
    // empty when none came within timeoutMs.
    QJsonObject ask(const QByteArray &command, int timeoutMs = 60000)
    {
        _process.write(command + '\n');
        QByteArray line;
        runUntil(
            [&] {
                if (_process.canReadLine())
                    line = _process.readLine();
                return !line.isEmpty() || _process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.isEmpty())
            qWarning("the client did not answer %s: %s", command.constData(), line.constData());
        return answer;
    }

private:
    QProcess _process;
};
