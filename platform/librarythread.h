#pragma once

// The window's library calls run on a thread of their own while the GUI thread turns its event
// loop, so that a call that does not return (a sound server gone mid-test) leaves the window
// answering. The user may then give up on that thread: it stays in its call for good, and the
// next run gets a new thread, which leaves the wedged stream alone.

#include <functional>
#include <string>

namespace librarythread {

// Runs `work` on the library thread and waits for it with the event loop turning (user input
// included: the caller disables what must not run meanwhile). A call that runs past the hang
// watch's threshold is told once to `announce` on the GUI thread: which call, since when. What
// `work` throws is thrown here. Returns false when the run was given up, or refused because
// another one is running.
bool Run(const std::function<void()>& work,
         const std::function<void(const std::string&)>& announce);

// Whether the running work's call has been announced as hanging.
bool Hanging();

// Gives up on the running work when its call hangs: Run returns false. Returns the line that
// says so, or an empty text when there was nothing to give up.
std::string GiveUp();

// From now on a call of the running work is given up on as soon as it is announced: the window
// that would offer it is gone.
void GiveUpOnceHanging();

// Whether a thread has been given up: the process must then end without the exit handlers that
// would meet the library's state beside that thread.
bool AnyGivenUp();

// Runs `task` on the GUI thread and waits for it; at once when called there.
void OnGui(const std::function<void()>& task);

} // namespace librarythread
