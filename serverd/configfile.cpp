/*
 * Reads a settings file and hands each value to SettingValues under its key. read() opens the file
 * and bounds its size, then parse() goes through the lines. A faulty line is noted with its number
 * and passed over, so that one run reports faults throughout the file while the other lines'
 * settings still reach values.
 */
#include "configfile.h"

#include "logtext.h"
#include "settings.h"

#include <QFile>
#include <QMap>

namespace ConfigFile {

namespace {

// Far beyond any file of a handful of settings; a path to a device that never ends stops here.
constexpr qint64 maxSize = qint64(1) << 20;

} // namespace

QString defaultPath()
{
    return QStringLiteral(CHAT_SERVERD_CONFIG);
}

QStringList read(const QString &path, SettingValues *values)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // One byte more than allowed is asked for, which tells a file of exactly 1 MiB from a larger
    // one without reading the rest.
    const QByteArray content = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    if (content.size() > maxSize)
        return {QStringLiteral("cannot read %1: it is larger than 1 MiB, which no configuration "
                               "file is")
                    .arg(path)};
    return parse(content, path, values);
}

QStringList parse(const QByteArray &content, const QString &path, SettingValues *values)
{
    QStringList faults;
    QMap<QString, qsizetype> lineOf; // of each key given
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines.at(i));
        // Cut before the equals sign is sought, so "a = b # c = d" gives the value b, and no value
        // can contain a #.
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        // This also drops the carriage return of a line that ends in CR LF.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype number = i + 1;
        const QString where =
            path + QLatin1Char(':') + QString::number(number) + QStringLiteral(": ");
        // The first equals sign divides the line, so a value may hold another: "a = b=c" passes on
        // b=c.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            faults.append(where + LogText::quoted(line) +
                          QStringLiteral(" is no setting: a setting is \"key = value\""));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const std::optional<SettingKey> known = Setting::fromName(key);
        if (!known) {
            faults.append(where + QStringLiteral("unknown setting %1 (the settings are %2)")
                                      .arg(LogText::quoted(key), Setting::names()));
            continue;
        }
        if (lineOf.contains(key)) {
            faults.append(where + QStringLiteral("%1 is set again (first on line %2)")
                                      .arg(key)
                                      .arg(lineOf.value(key)));
            continue;
        }
        // Recorded before the value is checked, so that a key whose first value was refused still
        // counts as given.
        lineOf.insert(key, number);
        const QString fault = values->set(*known, line.mid(equals + 1).trimmed());
        if (!fault.isEmpty())
            faults.append(where + key + QLatin1Char(' ') + fault);
    }
    return faults;
}

} // namespace ConfigFile
