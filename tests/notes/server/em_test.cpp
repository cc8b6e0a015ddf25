// The Extension Manager: registration, dispatch order, before and after
// results, the recursion guard and deregistration while handlers run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notes/core/em_dispatch.h"
#include "platform/em.h"
#include "platform/status.h"

namespace {

using namespace notes;

// Handlers registered on kOtherEvent must never be called when kEvent is raised. This is how
// cross-event leakage is caught.
constexpr WORD kEvent = EM_NSFNOTEUPDATEMAILBOX;
constexpr WORD kOtherEvent = EM_NSFDBOPENEXTENDED;

// Shared by every handler and guarded by the mutex, because some tests dispatch on other threads.
std::mutex trace_mutex;
std::vector<std::string> trace;

// Appends the handler's tag plus "a" for EM_AFTER and "b" for anything else. For example, H1 on a
// before-notification records "1b".
void Trace(const std::string& what, const EMRECORD* record) {
    std::lock_guard lock(trace_mutex);
    trace.push_back(what + (record->NotificationType == EM_AFTER ? "a" : "b"));
}

// Only EId and NotificationType are set in the record. The dispatch status is returned so tests
// can see a before-result.
STATUS Raise(WORD eid, WORD when) {
    EMRECORD record;
    record.EId = eid;
    record.NotificationType = when;
    return server::RaiseNotification(record);
}

// ERR_EM_CONTINUE lets dispatch go on to the next registered handler.
STATUS H1(EMRECORD* r) {
    Trace("1", r);
    return ERR_EM_CONTINUE;
}
STATUS H2(EMRECORD* r) {
    Trace("2", r);
    return ERR_EM_CONTINUE;
}
STATUS H3(EMRECORD* r) {
    Trace("3", r);
    return ERR_EM_CONTINUE;
}
// Returns a real error. In a before dispatch this becomes the result of the raise and stops later
// handlers; in an after dispatch it is ignored.
STATUS Refuses(EMRECORD* r) {
    Trace("refuses", r);
    return ERR_NOTE_NOT_FOUND;
}
// NOERROR does not stop dispatch: in the results test, handlers after this one still run.
STATUS SaysNoError(EMRECORD* r) {
    Trace("noerror", r);
    return NOERROR;
}
// The dispatcher absorbs the exception. The next handler still runs, and this is not what sets the
// raise result.
STATUS Throws(EMRECORD* r) {
    Trace("throws", r);
    throw std::runtime_error("handler failure");
}
// Deposits "error mail": raises the notification it handles, once more.
STATUS Reraises(EMRECORD* r) {
    Trace("reraise", r);
    Raise(r->EId, r->NotificationType);
    return ERR_EM_CONTINUE;
}

// SetUp empties the shared trace. TearDown deregisters every registration the test made, so no
// handler carries into the next test. Handles the test already removed just get
// ERR_EM_NOT_REGISTERED back, which is ignored.
class EmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(trace_mutex);
        trace.clear();
    }
    void TearDown() override {
        for (HEMREGISTRATION r : registrations_) {
            EMDeregister(r);
        }
    }
    // The handle is kept even if registration failed, and `id` 0 means no recursion group.
    HEMREGISTRATION Register(WORD eid, DWORD flags, EMHANDLER handler, RECURSIONID id = 0) {
        HEMREGISTRATION r = 0;
        EXPECT_EQ(EMRegister(eid, flags, handler, id, &r), NOERROR);
        registrations_.push_back(r);
        return r;
    }
    static RECURSIONID NewRecursionId() {
        RECURSIONID id = 0;
        EXPECT_EQ(EMCreateRecursionID(&id), NOERROR);
        return id;
    }
    static std::vector<std::string> Trace() {
        std::lock_guard lock(trace_mutex);
        return trace;
    }
    std::vector<HEMREGISTRATION> registrations_;
};

using Strings = std::vector<std::string>;

TEST_F(EmTest, DispatchesInRegistrationOrderByWhen) {
    Register(kEvent, EM_REG_BEFORE, H1);
    Register(kEvent, EM_REG_BEFORE | EM_REG_AFTER, H2);
    Register(kEvent, EM_REG_AFTER, H3);
    Register(kOtherEvent, EM_REG_BEFORE | EM_REG_AFTER, Refuses);
    EXPECT_EQ(Raise(kEvent, EM_BEFORE), NOERROR);
    EXPECT_EQ(Raise(kEvent, EM_AFTER), NOERROR);
    // The before pass calls H1 then H2, and the after pass H2 then H3, in registration order.
    // Refuses is on the other event and never appears. Both raises return NOERROR.
    EXPECT_EQ(Trace(), (Strings{"1b", "2b", "2a", "3a"}));
}

TEST_F(EmTest, BeforeResultStopsTheOperationAfterResultIsIgnored) {
    Register(kEvent, EM_REG_BEFORE | EM_REG_AFTER, SaysNoError);
    Register(kEvent, EM_REG_BEFORE | EM_REG_AFTER, Throws);
    Register(kEvent, EM_REG_BEFORE | EM_REG_AFTER, Refuses);
    Register(kEvent, EM_REG_BEFORE | EM_REG_AFTER, H1);
    // Refuses stops the before pass, so H1 never runs as "1b". In the after pass all four run, and
    // Refuses' error does not reach the result.
    EXPECT_EQ(Raise(kEvent, EM_BEFORE), ERR_NOTE_NOT_FOUND);
    EXPECT_EQ(Raise(kEvent, EM_AFTER), NOERROR);
    EXPECT_EQ(Trace(), (Strings{"noerrorb", "throwsb", "refusesb", "noerrora", "throwsa",
                                "refusesa", "1a"}));
}

TEST_F(EmTest, DeregisteredHandlersAreNotCalled) {
    const HEMREGISTRATION first = Register(kEvent, EM_REG_BEFORE, H1);
    Register(kEvent, EM_REG_BEFORE, H2);
    EXPECT_EQ(EMDeregister(first), NOERROR);
    // Deregistering twice, or with handle 0, reports ERR_EM_NOT_REGISTERED.
    EXPECT_EQ(EMDeregister(first), ERR_EM_NOT_REGISTERED);
    EXPECT_EQ(EMDeregister(0), ERR_EM_NOT_REGISTERED);
    Raise(kEvent, EM_BEFORE);
    EXPECT_EQ(Trace(), Strings{"2b"});
}

TEST_F(EmTest, RefusesBadRegistrations) {
    // 99 is there to show that a refused registration resets the output handle to 0.
    HEMREGISTRATION r = 99;
    EXPECT_EQ(EMRegister(kEvent, EM_REG_BEFORE, nullptr, 0, &r), ERR_BAD_PARAM);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(EMRegister(kEvent, 0, H1, 0, &r), ERR_BAD_PARAM);
    EXPECT_EQ(EMRegister(kEvent, EM_REG_BEFORE, H1, 0, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(EMCreateRecursionID(nullptr), ERR_BAD_PARAM);
    const RECURSIONID a = NewRecursionId();
    const RECURSIONID b = NewRecursionId();
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
}

// The outer pass runs Reraises, which raises again. In the nested pass Reraises and H1 are skipped
// because they share `mine`, while H2 and H3 run, giving "2b", "3b". Back in the outer pass H1, H2
// and H3 run.
TEST_F(EmTest, HandlerDoesNotReenterItselfOrItsRecursionGroup) {
    const RECURSIONID mine = NewRecursionId();
    Register(kEvent, EM_REG_BEFORE, Reraises, mine);
    Register(kEvent, EM_REG_BEFORE, H1, mine);              // same identifier: skipped inside
    Register(kEvent, EM_REG_BEFORE, H2, NewRecursionId());  // another identifier: runs inside
    Register(kEvent, EM_REG_BEFORE, H3);                    // none: always runs
    EXPECT_EQ(Raise(kEvent, EM_BEFORE), NOERROR);
    EXPECT_EQ(Trace(), (Strings{"reraiseb", "2b", "3b", "1b", "2b", "3b"}));
    // The guard is lifted once the handler returns.
    {
        std::lock_guard lock(trace_mutex);
        trace.clear();
    }
    Raise(kEvent, EM_BEFORE);
    EXPECT_EQ(Trace().front(), "reraiseb");
}

// With recursion id 0 there is no guard. depth goes 1 then 2, each time raising again, and stops
// raising at 3, so there are three calls in all. depth is static because the lambda must have no
// captures to serve as an EMHANDLER.
TEST_F(EmTest, WithoutRecursionIdentifierAHandlerMayReenter) {
    static std::atomic<int> depth{0};
    depth = 0;
    auto limited = [](EMRECORD* r) -> STATUS {
        if (++depth < 3) {
            Raise(r->EId, r->NotificationType);
        }
        return ERR_EM_CONTINUE;
    };
    Register(kEvent, EM_REG_BEFORE, limited, 0);
    Raise(kEvent, EM_BEFORE);
    EXPECT_EQ(depth.load(), 3);
}

// While the handler runs on one thread, the same notification on another
// thread still reaches it: the guard is per thread.
std::atomic<int> calls_across{0};
std::atomic<bool> other_thread_done{false};

// The first call (fetch_add returns 0) starts a thread that raises the same event while this
// handler is still running, then joins it. That thread's call returns without spawning. A count of
// 2 shows the recursion guard did not block the other thread.
STATUS WaitsForOtherThread(EMRECORD*) {
    if (calls_across.fetch_add(1) == 0) {
        std::thread other([] {
            Raise(kEvent, EM_BEFORE);
            other_thread_done = true;
        });
        other.join();
    }
    return ERR_EM_CONTINUE;
}

TEST_F(EmTest, GuardIsPerThread) {
    calls_across = 0;
    other_thread_done = false;
    Register(kEvent, EM_REG_BEFORE, WaitsForOtherThread, NewRecursionId());
    Raise(kEvent, EM_BEFORE);
    EXPECT_TRUE(other_thread_done.load());
    EXPECT_EQ(calls_across.load(), 2);
}

std::atomic<bool> handler_entered{false};
std::atomic<bool> handler_release{false};

// Spins until released, polling every millisecond, so the test can hold the handler in mid-run.
STATUS Blocks(EMRECORD*) {
    handler_entered = true;
    while (!handler_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ERR_EM_CONTINUE;
}

// The dispatcher thread enters Blocks and stays there. The remover's deregistration must not
// return while the handler is still running on that thread.
TEST_F(EmTest, DeregisterWaitsForTheHandlerRunningOnAnotherThread) {
    handler_entered = false;
    handler_release = false;
    const HEMREGISTRATION r = Register(kEvent, EM_REG_BEFORE, Blocks);
    std::thread dispatcher([] { Raise(kEvent, EM_BEFORE); });
    while (!handler_entered) {
        std::this_thread::yield();
    }
    std::atomic<bool> deregistered{false};
    std::thread remover([&] {
        EXPECT_EQ(EMDeregister(r), NOERROR);
        deregistered = true;
    });
    // After 50 ms the remover must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(deregistered.load());
    // Other registrations and dispatches go on meanwhile: no lock is held.
    Register(kOtherEvent, EM_REG_BEFORE, H1);
    Raise(kOtherEvent, EM_BEFORE);
    handler_release = true;
    remover.join();
    dispatcher.join();
    EXPECT_TRUE(deregistered.load());
    // Blocks writes no trace, so only H1 from the other event appears.
    EXPECT_EQ(Trace(), Strings{"1b"});
}

// Global because a plain handler function has no other way to reach its own handle. It is set by
// Register before the first raise.
HEMREGISTRATION self_registration = 0;
// A handler deregisters itself and returns at once rather than waiting for its own run to end. It
// can also register and deregister another handler during dispatch. The second raise finds no
// handler, so the trace keeps one entry.
STATUS DeregistersItself(EMRECORD* r) {
    Trace("self", r);
    EXPECT_EQ(EMDeregister(self_registration), NOERROR);  // must not wait for itself
    HEMREGISTRATION added = 0;
    EXPECT_EQ(EMRegister(kOtherEvent, EM_REG_BEFORE, H3, 0, &added), NOERROR);
    EXPECT_EQ(EMDeregister(added), NOERROR);
    return ERR_EM_CONTINUE;
}

TEST_F(EmTest, HandlerMayDeregisterItself) {
    self_registration = Register(kEvent, EM_REG_BEFORE, DeregistersItself);
    Raise(kEvent, EM_BEFORE);
    Raise(kEvent, EM_BEFORE);
    EXPECT_EQ(Trace(), Strings{"selfb"});
}

// Terminate raises only the before form of EM_TERMINATENSF, so H1's after registration never
// fires.
TEST_F(EmTest, TerminateRaisesTerminateBefore) {
    Register(EM_TERMINATENSF, EM_REG_BEFORE | EM_REG_AFTER, H1);
    server::Terminate();
    EXPECT_EQ(Trace(), Strings{"1b"});
}

}  // namespace
