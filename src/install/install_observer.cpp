// The one observer of the install under way.
#include "install/install_observer.h"

#include <windows.h>

namespace {

const InstallObserver *observer;

}  // namespace

void SetInstallObserver(const InstallObserver *given)
{
    observer = given;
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

bool ShouldStopWaiting()
{
    return observer && observer->stopWaiting && observer->stopWaiting(observer->context);
}

void PauseAnswering(unsigned milliseconds)
{
    const unsigned kSlice = 25;
    for (unsigned waited = 0; waited < milliseconds; waited += kSlice) {
        Sleep(kSlice);
        KeepAnswering();
    }
}
