// The one observer of the install under way.
#include "install/install_observer.h"

#include <windows.h>

namespace {

// The one observer for the whole process, null until set; each call below checks both the pointer
// and its own callback, so a caller may leave any callback null.
const InstallObserver *observer;

}  // namespace

void SetInstallObserver(const InstallObserver *given)
{
    observer = given;
}

void TellEntryStarted(const wchar_t *baseName)
{
    if (observer && observer->entryStarted)
        observer->entryStarted(observer->context, baseName);
}

void KeepAnswering()
{
    if (observer && observer->keepAnswering)
        observer->keepAnswering(observer->context);
}

void TellWaiting(bool waiting)
{
    if (observer && observer->waitingChanged)
        observer->waitingChanged(observer->context, waiting);
}

bool ShouldStop()
{
    return observer && observer->shouldStop && observer->shouldStop(observer->context);
}

void TellLanded()
{
    if (observer && observer->landed)
        observer->landed(observer->context);
}

// Sleeps in slices of 25 ms, answering after each, so the wait rounds up to whole slices: 50 ms is
// two slices, 30 ms is also two (50 ms in all), and 0 sleeps not at all.
void PauseAnswering(unsigned milliseconds)
{
    const unsigned kSlice = 25;
    for (unsigned waited = 0; waited < milliseconds; waited += kSlice) {
        Sleep(kSlice);
        KeepAnswering();
    }
}
