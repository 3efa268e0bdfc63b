#pragma once

class MyClient;

// What a connection tells the one who wires it, besides its signals: MyServer hands each of
// these on to the pass that handles it. Plain calls rather than signals, since a signal
// connection would cost every user some 100 to 150 bytes more, four of them a quarter of an idle
// user; the connection still names none of the passes.
class ClientListener
{
public:
    // Input has arrived: a read pass is wanted.
    virtual void inputWaiting(MyClient *client) = 0;
    // The queue has something to write: it was empty until now (atOnce: with an answer to the
    // connection's own input), or the socket takes more again (atOnce).
    virtual void outputWaiting(MyClient *client, bool atOnce) = 0;
    // The queue is to be judged by the backlog rule: a frame has taken it over the cap, or the
    // peer has ended its side while frames wait for it.
    virtual void queueToJudge(MyClient *client) = 0;
    // The socket is closed and its descriptor free; the object is about to go.
    virtual void closed(MyClient *client) = 0;

protected:
    ClientListener() = default;
    ~ClientListener() = default;
    ClientListener(const ClientListener &) = default;
    ClientListener &operator=(const ClientListener &) = default;
};
