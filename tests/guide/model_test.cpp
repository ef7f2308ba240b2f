/*
 * Takes a GuideModel through its steps and through learning a posture, with frames, lid angle,
 * camera permission and clock supplied by the rig. A step change starts or stops the feed.
 * startLearning() counts down, keeps the frames of a 3 s capture and passes them to the posture
 * link, which learns a baseline; that is adopted at once, or held for acceptAnyway() when there
 * are concerns. The tests call appear() before they expect a running feed. Most use the rig's
 * scripted posture link, and later ones put in the real service and a real Monitor.
 */
#include "GuideRig.h"
#include "posture/Monitor.h"
#include "support/IdleMonitor.h"
#include "system/Store.h"
#include "vision/CaptureApi.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

using namespace sv;
using test::GuideRig;
using Step = GuideModel::Step;
using Learn = GuideModel::Learn;

TEST(GuideModel, StepTable) {
    struct Row {
        int raw;
        bool camera;
        // No step after means that next() closes the guide, and no step before means that back()
        // stays where it is.
        std::optional<Step> after, before;
    };
    const Row rows[] = {
        {0, false, Step::privacy, std::nullopt}, {1, false, Step::posture, Step::welcome},
        {2, false, Step::setup, Step::privacy},  {3, true, Step::learn, Step::posture},
        {4, true, Step::done, Step::setup},      {5, false, std::nullopt, Step::learn},
    };
    EXPECT_FALSE(GuideModel::stepFromRaw(-1));
    EXPECT_FALSE(GuideModel::stepFromRaw(6));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        const Step s = *GuideModel::stepFromRaw(r.raw);
        EXPECT_EQ(int(s), r.raw);
        EXPECT_EQ(GuideModel::allSteps[size_t(r.raw)], s);
        GuideRig rig(s);
        EXPECT_EQ(rig.model->usesCamera(), r.camera);
        rig.model->back();
        EXPECT_EQ(rig.model->step(), r.before.value_or(s));
        // back() has moved the model, so it is returned to the row's step before next() is tried
        // from there.
        rig.model->go(s);
        bool closed = false;
        // The callback is set after back() and go(), so what it records can come from next()
        // alone. On the last step next() must close and leave the step as it is.
        rig.model->close = [&] { closed = true; };
        rig.model->next();
        EXPECT_EQ(rig.model->step(), r.after.value_or(s));
        EXPECT_EQ(closed, !r.after.has_value());
    }
}

TEST(GuideModel, FeedRunsAtTenthSecondFramesOnlyOnCameraStepsWithPermission) {
    for (Step s : GuideModel::allSteps) {
        for (bool permitted : {true, false}) {
            // The trace joins both loop values in one number: 31 is the setup step with
            // permission, 30 the same step without.
            SCOPED_TRACE(int(s) * 10 + permitted);
            GuideRig rig(s, permitted);
            rig.model->appear();
            // The glass is wanted on every step and without permission too, unlike the feed, which
            // needs both a camera step and permission.
            EXPECT_TRUE(rig.feed->wantsGlass);
            const bool on = permitted && (s == Step::setup || s == Step::learn);
            EXPECT_EQ(rig.feed->running(), on);
            if (on) {
                EXPECT_DOUBLE_EQ(rig.capture.frameInterval(), 0.1);
                EXPECT_FALSE(rig.capture.trackArms());
            }
        }
    }
}

TEST(GuideModel, SetupToLearnKeepsTheFeedAndLeavingForDoneStopsIt) {
    GuideRig rig(Step::setup);
    rig.model->appear();
    // The reading serves as a marker: it is still there after the step change only if the feed
    // kept running.
    rig.feed->handleMeasurement(test::guideFrame());
    rig.model->next();
    EXPECT_EQ(rig.model->step(), Step::learn);
    EXPECT_TRUE(rig.feed->running());
    // A restart would have dropped the latest reading.
    EXPECT_TRUE(rig.feed->measurement().has_value());
    rig.model->next();
    EXPECT_FALSE(rig.feed->running());
    // Reaching the last step stops the camera but not the glass, which is given up when the guide
    // finishes.
    EXPECT_TRUE(rig.feed->wantsGlass);
}

TEST(GuideModel, FinishMarksDoneStopsTheFeedDropsGlassThenCloses) {
    for (Step s : {Step::welcome, Step::learn, Step::done}) {
        SCOPED_TRACE(int(s));
        GuideRig rig(s);
        rig.model->appear();
        // Starting from false makes sure that a true seen in close comes from this finish and not
        // from an earlier state of the store.
        Store::setGuideDone(false);
        std::vector<std::tuple<bool, bool, bool>> seen;
        // The values are taken inside the callback, which is what proves the order: by the time
        // close runs, the guide is marked done, the feed is stopped and the glass is dropped.
        // Reading them after finish() would not show whether close came last.
        rig.model->close = [&] {
            seen.emplace_back(Store::guideDone(), rig.feed->running(), rig.feed->wantsGlass);
        };
        // On the last step next() is the ordinary way out and must have the same effects as
        // finish() elsewhere.
        if (s == Step::done)
            rig.model->next();
        else
            rig.model->finish();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_tuple(true, false, false));
        EXPECT_EQ(rig.model->step(), s);
    }
}

TEST(GuideModel, AllowCameraMovesOnWhenPermittedAndStaysWhenRefused) {
    {
        GuideRig rig(Step::privacy, true);
        rig.model->allowCamera();
        EXPECT_EQ(rig.model->step(), Step::posture);
    }
    {
        GuideRig rig(Step::privacy, false);
        int settings = 0;
        rig.model->allowCamera();  // no settings place: nothing happens
        EXPECT_EQ(rig.model->step(), Step::privacy);
        // With a place to send the user to, a refusal opens the settings once for the press and
        // the guide stays on the privacy step.
        rig.model->openCameraSettings = [&] { ++settings; };
        rig.model->allowCamera();
        EXPECT_EQ(settings, 1);
        EXPECT_EQ(rig.model->step(), Step::privacy);
        EXPECT_FALSE(rig.feed->authorized());
        // Granted from the prompt: the feed learns it and the guide moves on.
        GuideRig::setPermission(true);
        rig.model->allowCamera();
        EXPECT_TRUE(rig.feed->authorized());
        EXPECT_EQ(rig.model->step(), Step::posture);
    }
}

TEST(GuideModel, CountdownCaptureAndResultOnTheClock) {
    GuideRig rig(Step::learn);
    rig.model->appear();
    std::vector<std::pair<double, Learn>> states;
    const double t0 = rig.vt.clock.now();
    // changed() may be emitted for other reasons than learning, so a state is recorded only when
    // it differs from the last one. The list then holds the transitions with their times.
    QObject::connect(rig.model.get(), &GuideModel::changed, [&] {
        if (states.empty() || !(states.back().second == rig.model->learn()))
            states.emplace_back(rig.vt.clock.now() - t0, rig.model->learn());
    });
    rig.model->startLearning();
    rig.frames(6.0);
    EXPECT_EQ(rig.model->learn(), Learn::capturing());
    // The capture starts at 3 s and its result is due at 6.05 s. These two small moves look just
    // before and just after that moment, at 6.049 s and 6.051 s.
    rig.vt.advance(0.049);
    EXPECT_EQ(rig.model->learn(), Learn::capturing());
    rig.vt.advance(0.002);

    const std::vector<std::pair<double, Learn>> want = {{0, Learn::countdown(3)},
                                                        {1, Learn::countdown(2)},
                                                        {2, Learn::countdown(1)},
                                                        {3, Learn::capturing()},
                                                        {6.05, Learn::done()}};
    ASSERT_EQ(states.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(states[i].first, want[i].first, 1e-6) << i;
        EXPECT_EQ(states[i].second, want[i].second) << i;
    }
    // Only frames of the capture were kept: 3 s at 0.1 s.
    EXPECT_NEAR(double(rig.model->frameCount()), 30, 1);
    ASSERT_EQ(rig.posture.adopted.size(), 1u);
    // The scripted service writes the number of frames it was given into learnedAt. Equality shows
    // that the adopted baseline was learned from exactly the frames the model kept.
    EXPECT_EQ(rig.posture.adopted[0].learnedAt, double(rig.model->frameCount()));
    EXPECT_EQ(rig.posture.lidSeen, 110.0);
    EXPECT_DOUBLE_EQ(rig.model->progress(), 1);
    EXPECT_FALSE(rig.model->note());
}

TEST(GuideModel, LearningResults) {
    struct Row {
        const char* name;
        bool present;
        bool shoulders;
        QStringList concerns;
        Learn result;
        std::optional<QString> note;
        double progress;
        size_t adopted;
    };
    const QString concern = QString::fromUtf8("목이 앞으로 나와 있어요");
    // Without a face no frame is kept, and 0 is below the 8 that the scripted service needs, so
    // learning fails. Missing shoulders still give a usable baseline with a note. A concern adopts
    // nothing and sets progress back to 0.
    const Row rows[] = {
        {"no face", false, true, {}, Learn::failed(GuideModel::failedText), std::nullopt, 0, 0},
        {"good", true, true, {}, Learn::done(), std::nullopt, 1, 1},
        {"no shoulders", true, false, {}, Learn::done(), GuideModel::noShouldersNote, 1, 1},
        {"concern", true, true, {concern}, Learn::concern({concern}), std::nullopt, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        GuideRig rig(Step::learn);
        rig.model->appear();
        rig.posture.shoulders = r.shoulders;
        rig.posture.concerns = r.concerns;
        rig.model->startLearning();
        // 6.1 s is just enough to pass the result at 6.05 s.
        rig.frames(6.1, r.present);
        EXPECT_EQ(rig.model->learn(), r.result);
        EXPECT_EQ(rig.model->note(), r.note);
        EXPECT_DOUBLE_EQ(rig.model->progress(), r.progress);
        EXPECT_EQ(rig.posture.adopted.size(), r.adopted);
        // A baseline is held back for a concern alone; after a failure there is none to hold, and
        // after success it has already been handed over.
        EXPECT_EQ(rig.model->holdsPending(), !r.concerns.isEmpty());
    }
}

// Two learnings with concerns are made of different lengths, so that learnedAt tells which of the
// two baselines acceptAnyway() hands over.
TEST(GuideModel, AcceptAnywayHandsOverExactlyTheHeldBaseline) {
    GuideRig rig(Step::learn);
    rig.model->appear();
    rig.model->acceptAnyway();  // nothing held
    EXPECT_EQ(rig.model->learn(), Learn::idle());
    EXPECT_TRUE(rig.posture.adopted.empty());

    rig.posture.concerns = {QStringLiteral("a"), QStringLiteral("b")};
    rig.model->startLearning();
    rig.frames(3.0);
    rig.frames(1.0);  // a short capture: about 10 frames
    // The clock runs on without frames until the capture is over. About 10 frames are enough to
    // learn from and clearly different from the 30 of the second round.
    rig.vt.advance(2.1);
    ASSERT_EQ(rig.model->learn(), Learn::concern(rig.posture.concerns));
    // Learning again keeps the held baseline until a new concern replaces it.
    rig.posture.concerns = {QStringLiteral("c")};
    rig.model->startLearning();
    // The old baseline stays available while a new learning runs, so a learning that yields
    // nothing does not lose it by starting.
    EXPECT_TRUE(rig.model->holdsPending());
    rig.frames(6.1);  // a full capture: about 30 frames
    EXPECT_EQ(rig.model->learn(), Learn::concern({QStringLiteral("c")}));
    rig.model->acceptAnyway();
    ASSERT_EQ(rig.posture.adopted.size(), 1u);
    EXPECT_NEAR(rig.posture.adopted[0].learnedAt, 30, 1);
    EXPECT_EQ(rig.model->learn(), Learn::done());
    EXPECT_EQ(rig.model->note(), GuideModel::acceptedNote);
    // Accepting ends in the same done state as a good learning, but progress stays at 0 where the
    // concern left it.
    EXPECT_DOUBLE_EQ(rig.model->progress(), 0);
    // The held baseline is used up by the first acceptance, so a second call must not adopt it
    // again.
    rig.model->acceptAnyway();
    EXPECT_EQ(rig.posture.adopted.size(), 1u);
    // A new start clears the note.
    rig.model->startLearning();
    EXPECT_FALSE(rig.model->note());
}

TEST(GuideModel, ASecondStartDuringCountdownOrCaptureIsIgnored) {
    GuideRig rig(Step::learn);
    rig.model->appear();
    rig.model->startLearning();
    rig.vt.advance(1.5);
    // If this call began anew, the countdown would show 3 here and still at 2.0 s. Instead it goes
    // on to 1 on the first schedule.
    rig.model->startLearning();  // during countdown(2)
    EXPECT_EQ(rig.model->learn(), Learn::countdown(2));
    rig.vt.advance(0.5);
    EXPECT_EQ(rig.model->learn(), Learn::countdown(1));
    rig.frames(1.5);  // capture under way since 3 s
    EXPECT_EQ(rig.model->learn(), Learn::capturing());
    const size_t kept = rig.model->frameCount();
    rig.model->startLearning();
    EXPECT_EQ(rig.model->learn(), Learn::capturing());
    EXPECT_EQ(rig.model->frameCount(), kept);
    // Progress is already 1 half a second into the capture, so it must not be read as the share of
    // the capture that has passed.
    EXPECT_DOUBLE_EQ(rig.model->progress(), 1);
    // The clock reaches 6.5 s, past the result of the first start at 6.05 s. A capture begun again
    // at 3.5 s would still be running, and the single learn call confirms that there was just one.
    rig.frames(3.0);
    EXPECT_EQ(rig.model->learn(), Learn::done());
    EXPECT_EQ(rig.posture.learnCalls, 1);
}

// What counts is the step at the moment a countdown tick falls, not whether the user left in
// between. The two blocks put the tick at 1.0 s once outside and once inside the learn step.
TEST(GuideModel, LeavingDuringTheCountdown) {
    {  // a tick falls while away: idle
        GuideRig rig(Step::learn);
        rig.model->appear();
        rig.model->startLearning();
        rig.model->back();
        EXPECT_EQ(rig.model->learn(), Learn::countdown(3));  // the step change leaves it
        rig.vt.advance(1.0);
        EXPECT_EQ(rig.model->learn(), Learn::idle());
        // Coming back does not revive a countdown that was dropped. The 10 s that follow would be
        // enough for a whole countdown and capture, yet nothing is learned.
        rig.model->next();
        rig.vt.advance(10);
        EXPECT_EQ(rig.model->learn(), Learn::idle());
        EXPECT_EQ(rig.posture.learnCalls, 0);
    }
    {  // back before the tick: goes on
        GuideRig rig(Step::learn);
        rig.model->appear();
        rig.model->startLearning();
        // The user leaves at 0.4 s and returns at 0.8 s, so the tick at 1.0 s finds the learn step
        // again and moves on to 2.
        rig.vt.advance(0.4);
        rig.model->back();
        rig.vt.advance(0.4);
        rig.model->next();
        rig.vt.advance(0.2);
        EXPECT_EQ(rig.model->learn(), Learn::countdown(2));
    }
}

TEST(GuideModel, OnlyFramesOfACaptureAreKept) {
    GuideRig rig(Step::learn);
    rig.model->appear();
    rig.frames(1.0);
    EXPECT_EQ(rig.model->frameCount(), 0u);
    rig.model->startLearning();
    // The last of these frames comes at 2.9 s and the clock then stops at 3.0 s, so the capture
    // has begun with nothing kept yet.
    rig.frames(3.0);  // countdown
    EXPECT_EQ(rig.model->frameCount(), 0u);
    // Readings without a person are dropped even during a capture. They must not count towards the
    // frames that a baseline is learned from.
    rig.feed->handleMeasurement(std::nullopt);
    rig.feed->handleMeasurement(std::nullopt);
    EXPECT_EQ(rig.model->frameCount(), 0u);
    rig.feed->handleMeasurement(test::guideFrame());
    EXPECT_EQ(rig.model->frameCount(), 1u);
}

TEST(GuideModel, AClosedGuideLeavesNoTimersBehind) {
    GuideRig rig(Step::learn);
    rig.model->appear();
    rig.model->startLearning();
    // At 3.5 s the capture is under way, so its result is still scheduled when the guide is
    // finished and destroyed.
    rig.frames(3.5);
    rig.model->finish();
    rig.model.reset();
    rig.vt.advance(10);
    EXPECT_EQ(rig.posture.learnCalls, 0);
    // An empty scheduler means that the timers are gone, rather than still waiting to fire on a
    // model that no longer exists.
    EXPECT_EQ(rig.vt.scheduler.pending(), 0u);
    // The feed no longer reports to the model.
    rig.feed->handleMeasurement(test::guideFrame());
}

TEST(GuideModel, ThePostureServiceLearnsFromACaptureOfSteadyFrames) {
    GuideRig rig(Step::learn);
    GuidePosture real;  // learning and concerns from the posture service
    std::vector<Baseline> adopted;
    real.adopt = [&](const Baseline& b) { adopted.push_back(b); };
    // The old model goes after the new one is made: it must not unhook the new one.
    rig.model = std::make_unique<GuideModel>(Step::learn, *rig.feed, real);
    rig.model->appear();
    rig.model->startLearning();
    rig.frames(6.1);
    // The message lists the concerns, because steady frames that are not accepted would most
    // likely end in one of them.
    ASSERT_EQ(rig.model->learn().kind, Learn::Kind::done)
        << rig.model->learn().concerns.join("|").toStdString();
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_TRUE(adopted[0].hasShoulders());
    EXPECT_EQ(adopted[0].lid, 110.0);
    EXPECT_FALSE(rig.model->note());
    // The same frame judged against what was learned shows no issue.
    EXPECT_FALSE(
        GuidePosture::worstIssue(test::guideFrame(), adopted[0], 110, Sensitivity::normal));
}


TEST(GuideModel, HandsTheLearnedBaselineToTheMonitor) {
    GuideRig rig(Step::learn);
    test::IdleCamera camera;
    Monitor monitor(camera, rig.lid);
    // Switched off first, so that enabled() turning true later can be traced to the adoption of a
    // baseline.
    monitor.setEnabled(false);
    ASSERT_FALSE(monitor.baseline());

    // A concern leaves the monitor alone until the baseline is kept anyway.
    GuidePosture concerned = GuidePosture::of(monitor);
    // The link keeps the monitor's own learning and adoption; only the concerns are replaced, to
    // force the held state with frames that would otherwise pass.
    concerned.concerns = [](const std::vector<Measurement>&, const Baseline&) {
        return QStringList{QStringLiteral("c")};
    };
    rig.model = std::make_unique<GuideModel>(Step::learn, *rig.feed, concerned);
    rig.model->appear();
    rig.model->startLearning();
    rig.frames(6.1);
    ASSERT_EQ(rig.model->learn().kind, Learn::Kind::concern);
    EXPECT_FALSE(monitor.baseline());
    EXPECT_FALSE(monitor.enabled());
    rig.model->acceptAnyway();
    ASSERT_TRUE(monitor.baseline());
    EXPECT_TRUE(monitor.enabled());
    // A copy is needed, as the monitor's baseline is about to be replaced.
    const Baseline kept = *monitor.baseline();

    // A good learning replaces it at once and is saved.
    rig.model = std::make_unique<GuideModel>(Step::learn, *rig.feed, GuidePosture::of(monitor));
    rig.model->appear();
    rig.vt.advance(5);
    rig.model->startLearning();
    rig.frames(6.1);
    ASSERT_EQ(rig.model->learn(), Learn::done());
    ASSERT_TRUE(monitor.baseline());
    // Both learnings see the same frames, so learnedAt is what distinguishes the new baseline from
    // the kept one.
    EXPECT_NE(monitor.baseline()->learnedAt, kept.learnedAt);
    // The monitor and the store must agree, or the next start would judge by a different baseline
    // than this session.
    EXPECT_EQ(Store::baseline(), monitor.baseline());

    // The live verdict judges frames against the monitor's new baseline.
    const GuidePosture& link = rig.model->posture();
    EXPECT_FALSE(link.verdict(test::guideFrame(), 110));
    Measurement slumped = test::guideFrame();
    // Heights grow upwards, so this lowers the eyes from 300 to 210. With the shoulders at 120,
    // the head's height above them is halved from 180 to 90, far enough for the verdict to name an
    // issue.
    slumped.eyeL.ry() -= 90;
    slumped.eyeR.ry() -= 90;
    const auto said = link.verdict(slumped, 110);
    ASSERT_TRUE(said);
    EXPECT_FALSE(said->isEmpty());
}

TEST(GuideModel, ARefusalSaysWhyOnThePrivacyStep) {
    const struct {
        platform::Permission answer;
        const char* note;
    } cases[] = {
        {platform::Permission::missing, "카메라를 찾지 못했어요. 연결한 뒤 다시 눌러 주세요"},
        {platform::Permission::denied,
         "카메라를 열 수 없어요. video 그룹에 넣고 다시 로그인해 주세요"},
    };
    for (const auto& c : cases) {
        GuideRig rig(Step::privacy, false);
        // The rig can only grant or deny, so the probe is replaced to return the exact answer of
        // the case.
        Capture::setPermissionProbe([&] { return c.answer; });
        EXPECT_FALSE(rig.model->cameraNote());
        rig.model->allowCamera();
        rig.vt.advance(0.1);  // a missing camera is looked for again before the answer
        // Lets events that are still queued in the application run before the note is read.
        QCoreApplication::processEvents();
        ASSERT_TRUE(rig.model->cameraNote());
        EXPECT_EQ(*rig.model->cameraNote(), QString::fromUtf8(c.note));
        EXPECT_EQ(rig.model->step(), Step::privacy);
        // Once the camera can be used the note goes and the guide moves on.
        GuideRig::setPermission(true);
        rig.model->allowCamera();
        // The note belongs to the last refusal and has to go once permission is there, or it would
        // contradict the step that follows.
        EXPECT_FALSE(rig.model->cameraNote());
        EXPECT_EQ(rig.model->step(), Step::posture);
    }
}

TEST(GuideModel, CameraStepsSayWhenNoFrameArrives) {
    GuideRig rig(Step::setup, true);
    rig.model->appear();
    ASSERT_TRUE(rig.feed->running());
    // The limit is 6 s without a frame, counted from the start of the feed: 5.9 s is still quiet
    // waiting, 6.1 s is a stall.
    rig.vt.advance(5.9);
    EXPECT_FALSE(rig.feed->stalled());
    rig.vt.advance(0.2);
    EXPECT_TRUE(rig.feed->stalled());
    // A frame clears it, and six quiet seconds after it bring it back.
    rig.frames(0.1);
    // The rig hands over the frame and then moves 0.1 s, so the next checks come 5.6 s and 6.2 s
    // after it, on either side of the same limit.
    EXPECT_FALSE(rig.feed->stalled());
    rig.vt.advance(5.5);
    EXPECT_FALSE(rig.feed->stalled());
    rig.vt.advance(0.6);
    EXPECT_TRUE(rig.feed->stalled());
    rig.model->go(Step::posture);  // leaving the camera steps stops the feed and the watch
    EXPECT_FALSE(rig.feed->stalled());
}
