#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class SettingValues;

// chat-serverd's configuration file: one setting a line, "key = value", with blanks around either
// or none. A # begins a comment, which runs to the end of its line; empty lines are left alone.
// A key is given once at most.
namespace ConfigFile {

// Read when no other file is named, if it exists.
QString defaultPath();

// Reads the settings of the file at path into values. Returns the faults, each
// "path:line: what is wrong" or "cannot read path: why"; none when the whole file reads.
QStringList read(const QString &path, SettingValues *values);
// The same for content, the file's bytes.
QStringList parse(const QByteArray &content, const QString &path, SettingValues *values);

} // namespace ConfigFile
