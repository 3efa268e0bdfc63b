/*
 * Assembles byte streams from whole frames, pairs each with a list of piece lengths and saves the
 * pair in the form that FuzzInput::serialize() gives it. The streams are built first, so that
 * several seeds can share one and differ just in how it is cut. Each seed goes to a file of its
 * own name in the given directory, and the first one that cannot be written ends the run.
 */
#include "commands.h"
#include "fuzzinput.h"
#include "wirebytes.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

// Writes the seed corpus of the frame parser's fuzz target: valid streams of both directions,
// in pieces of several lengths. Usage: make_seeds DIRECTORY
int main(int argc, char **argv)
{
    if (argc != 2) {
        QTextStream(stderr) << "usage: make_seeds DIRECTORY\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));

    const QByteArray login = frame(cmdLogin, {"Bob_1"});
    const QByteArray toServer = login + frame(cmdPublicMessage, {"Hi\nall"}) +
                                frame(cmdPrivateMessage, {"Alice,Carol", "psst"}) +
                                frame(cmdPrivateMessage, {QString(), "nobody"});
    const QByteArray toClient =
        frame(cmdUserList, {"Alice,Carol"}) + frame(cmdUserJoined, {"Dave_"}) +
        frame(cmdUserLeft, {"Carol"}) + frame(cmdPublicMessage, {"Bob_1", "Hi"}) +
        frame(cmdPrivateMessage,
              {"Alice", QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80")}) +
        frame(cmdPublicServerMessage, {"closing soon"}) + frame(cmdPrivateServerMessage, {""}) +
        frame(cmdLoginAccepted);
    const QByteArray refusals =
        frame(cmdErrorNameInvalid) + frame(cmdErrorNameUsed) + frame(cmdUserList, {QString()});

    // The lengths repeat until the stream ends: {1, 7, 2} cuts after bytes 1, 8, 10, 11 and 18.
    // The login frame takes 17 bytes, so the size field of the second frame is split as well as
    // that of the first.
    const struct
    {
        const char *name;
        FuzzInput input;
    } seeds[] = {
        {"login-whole", {{}, login}},
        {"login-byte-by-byte", {{1}, login}},
        {"to-server-whole", {{}, toServer}},
        {"to-server-header-split", {{1, 7, 2}, toServer}},
        {"to-client-whole", {{}, toClient}},
        {"to-client-pieces", {{3, 16, 1, 256}, toClient}},
        {"refusals-and-null-list", {{2}, refusals}},
        {"empty-blocks-between", {{5}, QByteArray(2, '\0') + login + QByteArray(4, '\0') + login}},
        {"frame-and-a-partial-one", {{4, 9}, toClient + toServer.left(10)}},
        {"long-message", {{200, 100}, frame(cmdPublicMessage, {"Bob_1", QString(700, 'x')})}},
    };
    for (const auto &seed : seeds) {
        QFile file(dir.filePath(QString::fromLatin1(seed.name)));
        // WriteOnly truncates, so a second run replaces the seeds. The directory itself must
        // exist, since open() does not create it.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(seed.input.serialize()) != seed.input.serialize().size()) {
            QTextStream(stderr) << "make_seeds: cannot write " << file.fileName() << "\n";
            return 1;
        }
    }
    return 0;
}
