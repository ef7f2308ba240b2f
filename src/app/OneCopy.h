#pragma once
// One running copy per user, whatever the timing: the first copy holds a lock on the config
// folder from before it reads anything; a copy started while it is held hands over to the
// running one (asks it to show its window, over the session bus) and ends. The lock goes with
// the process, however it ends, so a copy that crashed holds nothing.
#include <functional>

namespace sv::OneCopy {

// Takes the lock. True when this copy goes on to run; false when another copy runs and has
// been asked to show itself (or did not answer in time): this one then ends. Called first in
// main, before any application object exists; when the running copy ends while this one waits,
// this one starts over as the program.
// `answered` is called once the lock was tried (the folder answered), before any wait for
// another copy.
bool take(int argc, char** argv, const std::function<void()>& answered = {});

}  // namespace sv::OneCopy
