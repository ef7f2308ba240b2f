#pragma once
// Memory a large view freed, given back to the system. glibc keeps what it frees in its heap,
// broken up by what stays alive between, and hands little of it back by itself: a room of 100
// seats frees some 80 MB of widgets and pictures as it is taken down, and without this the
// process grew by a quarter of that at each one.
class QObject;

namespace sv {

// On the next turn of the event loop, once however many ask before it comes.
void giveBackFreedMemorySoon();
// Once `leaving` (a part taken down, deleted later) is gone.
void giveBackWhenGone(QObject* leaving);

}  // namespace sv
