#include "control/hover_helper.h"

#include <gtest/gtest.h>

using namespace vexmira::control;

namespace {

TouchMessage touch(MotionAction action, int64_t pointerId, double x = 10, double y = 20)
{
    TouchMessage m;
    m.action = action;
    m.pointerId = pointerId;
    m.pointerX = x;
    m.pointerY = y;
    m.screenWidth = 1080;
    m.screenHeight = 1920;
    return m;
}

TEST(HoverHelper, PenHoverThenFingerDownEndsThePenFirst)
{
    HoverHelper helper;
    const TouchMessage penHover = touch(MotionAction::HoverMove, 7, 30, 40);
    EXPECT_EQ(helper.process(penHover), QList<TouchMessage>{penHover});

    const TouchMessage fingerDown = touch(MotionAction::Down, 3, 50, 60);
    TouchMessage penUp = penHover;
    penUp.action = MotionAction::Up;
    EXPECT_EQ(helper.process(fingerDown), (QList<TouchMessage>{penUp, fingerDown}));
    EXPECT_FALSE(helper.lastHoverMessage().has_value());
    EXPECT_EQ(helper.process(touch(MotionAction::Up, 3)).size(), 1);
}

TEST(HoverHelper, SamePointerKeepsItsHoverHeld)
{
    HoverHelper helper;
    helper.process(touch(MotionAction::HoverMove, -2, 1, 1));
    const TouchMessage latest = touch(MotionAction::HoverMove, -2, 5, 5);
    helper.process(latest);
    EXPECT_EQ(helper.lastHoverMessage(), latest) << "a newer hover replaces the held one";
    for (MotionAction a : {MotionAction::HoverExit, MotionAction::Up, MotionAction::Down,
                           MotionAction::Move}) {
        EXPECT_EQ(helper.process(touch(a, -2)).size(), 1);
        EXPECT_EQ(helper.lastHoverMessage(), latest);
    }
    // Only a different pointer ends it, and only once.
    EXPECT_EQ(helper.process(touch(MotionAction::Down, 11)).size(), 2);
    EXPECT_EQ(helper.process(touch(MotionAction::Down, 12)).size(), 1);
}

TEST(HoverHelper, AnotherPointersHoverReplacesTheHeldOne)
{
    HoverHelper helper;
    helper.process(touch(MotionAction::HoverMove, 1));
    const TouchMessage second = touch(MotionAction::HoverMove, 2);
    const auto out = helper.process(second);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].action, MotionAction::Up);
    EXPECT_EQ(out[0].pointerId, 1);
    EXPECT_EQ(helper.lastHoverMessage(), second);
}

} // namespace
