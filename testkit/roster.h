#pragma once

#include <QByteArray>

#include <atomic>

// What one user has been told of the others, from the frames it receives: the names in its user
// lists, in joins and in leaves, and whether its login was refused. Read from any thread.
class Roster
{
public:
    // Takes note of a frame that it is about, and ignores the others.
    void note(quint8 code, const QByteArray &payload);

    // Has its user list and has been told of exactly others other users.
    bool knows(int others) const { return _listed && _known == others; }
    bool refused() const { return _refused; }

private:
    std::atomic<bool> _listed{false};
    std::atomic<bool> _refused{false};
    std::atomic<int> _known{0};
};
