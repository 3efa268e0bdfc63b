#include "commands.h"
#include "serverscript.h"
#include "wirebytes.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace ServerScript;

namespace {

// Peers 0 to count - 1 connect and log in under the first names of the pool, each in a step.
Writer loggedIn(int count)
{
    Writer script;
    for (int i = 0; i < count; ++i) {
        script.connect().settle();
        script.login(i, names().at(i)).settle();
    }
    return script;
}

// Peer 0 sends messages and its connection ends, all in one step, while peers 1 and 2 listen.
QByteArray lastWords(Writer &(Writer::*end)(int))
{
    Writer script = loggedIn(3);
    for (int i = 0; i < 20; ++i)
        script.publicMessage(0, texts().at(2 + i % 6));
    script.privateMessage(0, 0x06, QStringLiteral("Hi"));
    (script.*end)(0).settle();
    script.publicMessage(1, QStringLiteral("Hi")).settle();
    return script.bytes();
}

} // namespace

// Writes the seed corpus of the server's fuzz target: scripts of the cases the server must get
// right, for the fuzzer to vary. Usage: make_server_seeds DIRECTORY
int main(int argc, char **argv)
{
    if (argc != 2) {
        QTextStream(stderr) << "usage: make_server_seeds DIRECTORY\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString hi = QStringLiteral("Hi");

    Writer chat = loggedIn(2);
    chat.publicMessage(0, hi).settle();
    chat.privateMessage(0, 0x02, texts().at(3)).settle(); // to Bob_22
    chat.privateMessage(1, 0x00, hi).settle();            // to nobody: only the copy
    chat.privateMessage(0, 0x03, hi).settle();            // to itself and Bob_22
    chat.privateMessage(1, 0xe3, texts().at(4)).settle(); // twice, empty, unknown
    chat.close(0).settle();
    chat.publicMessage(1, hi).settle();

    Writer naming = loggedIn(2);
    naming.connect().settle();
    for (int i = 8; i < 16; ++i)
        naming.login(2, names().at(i)).settle();                      // each breaks the rule
    naming.login(2, QStringLiteral("Alice_1")).settle();              // taken
    naming.login(2, QStringLiteral("alice_1")).settle();              // another name
    naming.login(2, QStringLiteral("alice_1")).settle();              // its own: taken
    naming.login(2, QStringLiteral("Twenty_characters_20")).settle(); // a re-login
    naming.login(0, QStringLiteral("alice_1")).settle();              // free again
    naming.login(1, QStringLiteral("Carol")).login(1, QStringLiteral("dave_")).settle();

    Writer ghost = loggedIn(2);
    ghost.connect().settle();
    ghost.login(2, QStringLiteral("Carol")).settle();
    for (int i = 0; i < 8; ++i)
        ghost.publicMessage(2, hi);
    ghost.login(2, QStringLiteral("Mallory")).reset(2).settle();
    ghost.connect().settle();
    ghost.login(3, QStringLiteral("Mallory")).settle();

    Writer cut = loggedIn(1);
    cut.connect().settle();
    cut.login(1, QStringLiteral("Bob_22"), 2).settle(); // one byte of the block size
    cut.flush(1).settle();
    cut.publicMessage(1, texts().at(6), 3).yield().flush(1).settle();
    cut.publicMessage(0, hi, 15).publicMessage(0, hi, 8).flush(0).settle();
    cut.privateMessage(1, 0x01, hi, 6).close(1).settle(); // a frame cut off by the end
    cut.publicMessage(0, hi).settle();

    const QByteArray blockOf99 = hex("0003 63 abcd");
    const QByteArray oddCount = hex("0009 05 00000003 0041 0042");
    const QByteArray pastItsBlock = hex("0009 05 00000008 0041 0042");
    const QByteArray twoBytesMore = frame(cmdPublicMessage, {hi}) + hex("ffff");
    Writer junk = loggedIn(2);
    junk.raw(0, hex("0000 0000") + frame(cmdPublicMessage, {hi})).settle();
    junk.raw(0, blockOf99 + oddCount + pastItsBlock).settle();
    junk.raw(0, hex("000b") + twoBytesMore.mid(2)).settle();
    junk.raw(1, frame(cmdUserList, {hi}) + frame(cmdUserLeft, {"Alice_1"}) +
                    frame(cmdErrorNameUsed) + hex("0001 09 0002 ca ff"))
        .settle();
    junk.raw(1, hex("0005 01 ffffffff 0007 01 00000000 0000")).settle(); // null and cut names
    junk.connect().settle();
    junk.raw(2, frame(cmdPublicMessage, {hi}) + frame(cmdPrivateMessage, {"Alice_1", hi}))
        .settle(); // not logged in: ignored
    junk.raw(2, hex("00")).raw(2, hex("07 01 0000 0002")).settle();

    Writer box = loggedIn(3);
    box.openBox().settle();
    box.publicMessage(0, hi).settle();
    box.publicMessage(1, hi).reset(1).settle();
    box.operatorMessage(0x00, texts().at(3)).settle();
    box.openBox().halfClose(2).settle();
    box.closeBox().close(2).settle();
    box.connect().login(3, QStringLiteral("Bob_22")).settle();
    box.closeBox().settle();
    box.publicMessage(3, hi).settle();

    Writer operatorMessages = loggedIn(3);
    operatorMessages.operatorMessage(0x00, hi).settle();
    operatorMessages.operatorMessage(0x05, texts().at(4)).settle(); // Alice_1, Carol
    operatorMessages.operatorMessage(0x60, hi).settle();            // an empty name, nobody
    operatorMessages.operatorMessage(0x81, texts().at(0)).settle(); // Alice_1 twice

    // Two talkers at once, the server reading both: only the invariants judge this.
    Writer interleaved = loggedIn(6);
    for (int i = 0; i < 6; ++i)
        interleaved.publicMessage(1, hi).publicMessage(2, texts().at(3)).yield();
    interleaved.privateMessage(3, 0x01, hi).login(4, QStringLiteral("Mallory")).close(5).settle();
    interleaved.halfClose(1).publicMessage(2, hi).reset(3).settle();
    interleaved.connect().connect().settle();
    interleaved.login(6, QStringLiteral("Bob_22")).login(7, QStringLiteral("Bob_22")).settle();

    Writer ports = loggedIn(2);
    ports.reset(0).connect().login(2, QStringLiteral("Alice_1")).settle();
    ports.close(1).connect().login(3, QStringLiteral("Bob_22")).settle();

    // More than a pass reads of a connection: of large frames, beside others, before a reset.
    Writer burst = loggedIn(3);
    burst.burst(0, 40, texts().at(6)).settle();
    burst.burst(0, 256, hi).burst(0, 256, hi).burst(1, 256, hi).burst(2, 256, hi).settle();
    burst.burst(2, 256, QString()).burst(2, 256, hi).burst(2, 256, hi).burst(1, 256, hi);
    burst.reset(2).settle();
    burst.publicMessage(1, hi).settle();
    burst.connect(true).settle(); // its reads come after many writes that the system took in part
    burst.login(3, QStringLiteral("Mallory")).settle();
    burst.burst(0, 60, texts().at(6)).burst(1, 256, QString()).yield().burst(0, 30, hi).settle();
    burst.burst(1, 200, texts().at(3)).halfClose(3).settle();

    const struct
    {
        const char *name;
        QByteArray script;
    } seeds[] = {
        {"chat", chat.bytes()},
        {"names", naming.bytes()},
        {"last-words-close", lastWords(&Writer::close)},
        {"last-words-reset", lastWords(&Writer::reset)},
        {"last-words-half-close", lastWords(&Writer::halfClose)},
        {"relogin-then-reset", ghost.bytes()},
        {"cut-frames", cut.bytes()},
        {"junk", junk.bytes()},
        {"box", box.bytes()},
        {"operator", operatorMessages.bytes()},
        {"interleaved", interleaved.bytes()},
        {"ports-again", ports.bytes()},
        {"burst", burst.bytes()},
    };
    for (const auto &seed : seeds) {
        QFile file(dir.filePath(QString::fromLatin1(seed.name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed.script) != seed.script.size()) {
            QTextStream(stderr) << "make_server_seeds: cannot write " << file.fileName() << "\n";
            return 1;
        }
    }
    return 0;
}
