#pragma once

#include "settings.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where chat-serverd's settings come from: its defaults, then the configuration file, then the
// command line, each winning over those before it. Read at start and on each reload.
class SettingSources
{
public:
    // named: the command line named file, which must then be read. Otherwise a file that does
    // not exist is no fault: there is none.
    SettingSources(const QString &file, bool named, const SettingValues &commandLine);

    const QString &file() const { return _file; }

    // The settings, or nothing and the faults. fileRead tells whether there was a file.
    std::optional<ServiceSettings> read(QStringList *faults, bool *fileRead) const;

private:
    QString _file;
    bool _named;
    SettingValues _commandLine;
};
