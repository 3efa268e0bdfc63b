#pragma once

#include <QStringList>

// Splits the names of a cmdUserList into the texts of as many frames as it takes: each frame's
// block stays within the block size limit, a name is never cut, and the order is kept. Names that
// fit one frame give one text, the names joined by ","; no names give one null text.
QStringList userListTexts(const QStringList &names);
