#pragma once

#include <QtGlobal>

// Command codes of the chat protocol, shared by chat-server and chat-client.
inline constexpr quint8 cmdLogin = 1;
inline constexpr quint8 cmdUserList = 2;
inline constexpr quint8 cmdUserJoined = 3;
inline constexpr quint8 cmdUserLeft = 4;
inline constexpr quint8 cmdPublicMessage = 5;
inline constexpr quint8 cmdPrivateMessage = 6;
inline constexpr quint8 cmdPublicServerMessage = 7;
inline constexpr quint8 cmdPrivateServerMessage = 8;
inline constexpr quint8 cmdLoginAccepted = 9;
inline constexpr quint8 cmdErrorNameInvalid = 201;
inline constexpr quint8 cmdErrorNameUsed = 202;
