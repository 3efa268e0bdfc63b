#include "settingsources.h"

#include "configfile.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {

// Only a file that is not there is no fault: one that is there but cannot be read, or a link to
// nothing, is read, and its fault told.
bool isAbsent(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

SettingSources::SettingSources(const QString &file, bool named, const SettingValues &commandLine)
    : _file(file), _named(named), _commandLine(commandLine)
{}

std::optional<ServiceSettings> SettingSources::read(QStringList *faults, bool *fileRead) const
{
    ServiceSettings settings;
    *fileRead = _named || !isAbsent(_file);
    if (*fileRead) {
        SettingValues fromFile;
        *faults = ConfigFile::read(_file, &fromFile);
        if (!faults->isEmpty())
            return std::nullopt;
        fromFile.applyTo(settings);
    }
    _commandLine.applyTo(settings);
    return settings;
}
