#include "tests/fakes/faults.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace fakepa {
namespace {

struct Named {
    Fault fault;
    const char* name;
};

constexpr Named kNames[] = {
    {Fault::Segv, "segv"},     {Fault::Bus, "bus"},     {Fault::Ill, "ill"},
    {Fault::IntDivide, "fpe"}, {Fault::Abort, "abort"}, {Fault::Hang, "hang"},
};

void Segv() {
    // Read back, so that the compiler cannot see the constant address.
    volatile std::uintptr_t address = 8;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void Bus() {
    const int file = memfd_create("empty", 0);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
    if (page != MAP_FAILED) {
        (void)*static_cast<volatile char*>(page);
    }
    raise(SIGBUS);
}

void Ill() {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("ud2");
#elif defined(__aarch64__)
    asm volatile("udf #0");
#endif
    raise(SIGILL);
}

void IntDivide() {
#if defined(__x86_64__)
    // In assembly, so that no sanitizer catches the division before the processor does.
    int zero = 0;
    asm volatile("movl $1, %%eax\n\tcltd\n\tidivl %0" : : "r"(zero) : "eax", "edx");
#endif
    // Processors whose integer division does not trap (arm64 gives 0): the signal the kernel
    // would send, sent to this thread; a process may give its own signals a kernel's code.
    siginfo_t info{};
    info.si_signo = SIGFPE;
    info.si_code = FPE_INTDIV;
    info.si_pid = getpid();
    info.si_uid = getuid();
    syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGFPE, &info);
}

// Never destroyed: a hung thread may still wait on it while the process exits.
struct Hangs {
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t releases = 0;
};

// Made before main(), so before any thread: this file is built without the sanitizers, which
// would not see a lazy initialisation's guard.
Hangs* const hangState = new Hangs;

Hangs& HangState() {
    return *hangState;
}

void HangUntilReleased() {
    Hangs& hangs = HangState();
    std::unique_lock lock(hangs.mutex);
    const std::uint64_t before = hangs.releases;
    hangs.released.wait(lock, [&] { return hangs.releases != before; });
}

} // namespace

void ReleaseHangs() {
    Hangs& hangs = HangState();
    {
        const std::lock_guard lock(hangs.mutex);
        ++hangs.releases;
    }
    hangs.released.notify_all();
}

std::optional<Fault> FaultNamed(std::string_view name) {
    for (const Named& entry : kNames) {
        if (name == entry.name) {
            return entry.fault;
        }
    }
    return std::nullopt;
}

const char* NameOf(Fault fault) {
    for (const Named& entry : kNames) {
        if (fault == entry.fault) {
            return entry.name;
        }
    }
    return "?";
}

void Raise(Fault fault, int hangMs) {
    switch (fault) {
    case Fault::Segv:
        Segv();
        break;
    case Fault::Bus:
        Bus();
        break;
    case Fault::Ill:
        Ill();
        break;
    case Fault::IntDivide:
        IntDivide();
        break;
    case Fault::Abort:
        std::abort();
    case Fault::Hang:
        if (hangMs < 0) {
            HangUntilReleased();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));
        }
        break;
    }
}

} // namespace fakepa
