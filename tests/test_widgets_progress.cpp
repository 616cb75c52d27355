/*
 * Tests for OrvelHProgressBar and OrvelSpinner that check stored state through accessors and
 * public members, and the painted result through pixels of grabbed images. The bar tests cover
 * clamping to 0–100, the truncated fill width, the text colour switch at 50, and the animation
 * that glides the fill while value() jumps straight to the target. The spinner tests cover the
 * clamped span, the truncated speed, the turn step modulo 360, the arc geometry in Qt's sixteenths
 * of a degree, and the rule that only the spinner's own show and hide start and stop its timer.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <cmath>

#include "orvel/uiElementsBase/animation.h"
#include "orvel/uiElementsBase/progressbar.h"
#include "support/widget_testing.h"

using namespace orvel::ui;
using orvel::test::describe;
using orvel::test::grab_image;
using orvel::test::same_color;

namespace {

// Four fully saturated, far apart colours, so a pixel counted by count_near at tolerance 40 can
// belong to only one painted part.
const QColor kBackground(0, 0, 0);
const QColor kFill(0, 0, 255);
const QColor kText(255, 0, 0);
const QColor kText50(0, 255, 0);

// A bar without animation and with colours that tell every painted part apart.
ProgressBarOptions distinct_colors(int duration = 0) {
  // A duration of 0 leaves the bar with no animation object, so update_bar sets the fill at once
  // and a grab shows the final state.
  return {.background_color = kBackground.name(),
          .progress_color = kFill.name(),
          .text_color = kText.name(),
          .text_50_color = kText50.name(),
          .radius = 10,
          .animation_duration = duration};
}

// Counts every pixel within tolerance 40 of the colour; the text tests need only "more than 10" or
// "exactly 0", since antialiased glyph edges blend.
int count_near(const QImage& image, const QColor& color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (same_color(image.pixelColor(x, y), color, 40)) ++count;
    }
  }
  return count;
}

}  // namespace

TEST(ProgressBar, ClampsValueAndSwitchesTextColourAt50) {
  struct Case {
    int given;
    int shown;
    bool text_50;
  };
  // Each case gives the input, the clamped value expected, and which text colour shows; 49 and 50
  // sit on either side of the switch, and 150 and -5 fall outside the range.
  const Case cases[] = {{150, 100, true}, {-5, 0, false}, {49, 49, false}, {50, 50, true}, {0, 0, false}};
  for (const Case& c : cases) {
    OrvelHProgressBar bar(distinct_colors());
    bar.resize(300, 40);
    bar.update_bar(c.given);
    EXPECT_EQ(bar.value(), c.shown) << c.given;
    EXPECT_DOUBLE_EQ(bar.getAnimatedValue(), c.shown) << c.given;
    // With the bar 300 px wide the fill is 300 * value / 100, so 3 px per percent; for example 49
    // gives 147.
    EXPECT_EQ(bar.progress_width(), 3 * c.shown) << c.given;
    const QImage image = grab_image(bar);
    const int text50 = count_near(image, kText50);
    const int text = count_near(image, kText);
    if (c.text_50) {
      EXPECT_GT(text50, 10) << c.given;
      EXPECT_EQ(text, 0) << c.given;
    } else {
      EXPECT_GT(text, 10) << c.given;
      EXPECT_EQ(text50, 0) << c.given;
    }
  }
  OrvelHProgressBar bar(distinct_colors());
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 100);
  // setValue is checked to clamp the same way, so 250 is stored as 100.
  bar.setValue(250);
  EXPECT_EQ(bar.value(), 100) << "setValue behaves as update_bar";
}

TEST(ProgressBar, FillWidthIsTruncatedAndNarrowFillsAreDrawnAsTheyAre) {
  OrvelHProgressBar bar(distinct_colors());
  // An odd width makes the fill fractional: 301 * 50 / 100 = 150.5, which the test expects cut to
  // 150, so column 149 is the last one filled.
  bar.resize(301, 40);
  bar.update_bar(50);
  EXPECT_EQ(bar.progress_width(), 150) << "150.5 is truncated, not rounded";
  bar.setTextVisible(false);
  QImage image = grab_image(bar);
  EXPECT_TRUE(same_color(image.pixelColor(149, 20), kFill)) << describe(image.pixelColor(149, 20));
  EXPECT_TRUE(same_color(image.pixelColor(150, 20), kBackground)) << describe(image.pixelColor(150, 20));
  EXPECT_EQ(count_near(image, kText) + count_near(image, kText50), 0) << "text hidden";

  bar.resize(300, 40);
  // At 300 px, 2% is 6 px, less than the 20 px that two radius-10 corners would need.
  bar.update_bar(2);  // 6 px, narrower than twice the radius
  image = grab_image(bar);
  EXPECT_TRUE(same_color(image.pixelColor(3, 20), kFill)) << describe(image.pixelColor(3, 20));
  EXPECT_TRUE(same_color(image.pixelColor(8, 20), kBackground)) << "not widened";
  // The top row at x = 3 is not fill, so the rounding is squeezed into the 6 px rather than the
  // fill being widened to fit full corners.
  EXPECT_FALSE(same_color(image.pixelColor(3, 0), kFill, 20)) << "corners fitted into the narrow fill";

  bar.update_bar(0);
  EXPECT_EQ(count_near(grab_image(bar), kFill), 0) << "an empty fill draws nothing";

  bar.setTextVisible(true);
  // Turning the text back on needs no new value; the next grab paints it again.
  EXPECT_GT(count_near(grab_image(bar), kText), 10) << "text back at the next paint";
}

TEST(ProgressBar, DefaultLook) {
  OrvelHProgressBar bar;
  bar.resize(300, 40);
  bar.update_bar(30);
  ASSERT_NE(bar.animation(), nullptr);
  // Jumping the animation to its end puts the fill at 30%, 90 px, so x = 20 lies inside the fill
  // and x = 250 on the bare background.
  bar.animation()->setCurrentTime(bar.animation()->duration());
  const QImage image = grab_image(bar);
  EXPECT_TRUE(same_color(image.pixelColor(20, 5), QColor("#BAB1D1")));
  EXPECT_TRUE(same_color(image.pixelColor(250, 20), QColor("#2C2938")));
  EXPECT_FALSE(same_color(image.pixelColor(0, 0), QColor("#2C2938"), 20)) << "rounded corner";
  EXPECT_GT(count_near(image, QColor("#BAB1D1")), 0);
}

TEST(ProgressBar, AnimatesFromWhereTheFillIsToTheNewTarget) {
  OrvelHProgressBar bar;  // 100 ms, linear
  bar.resize(200, 40);
  QPropertyAnimation* animation = bar.animation();
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->duration(), 100);
  EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::Linear);

  bar.update_bar(40);
  // Finishing the first glide makes the next one start from 40.
  animation->setCurrentTime(100);
  EXPECT_DOUBLE_EQ(bar.getAnimatedValue(), 40.0);

  bar.update_bar(60);
  EXPECT_EQ(bar.value(), 60) << "the text follows the target at once";
  EXPECT_DOUBLE_EQ(bar.getAnimatedValue(), 40.0) << "the fill has not moved yet";
  animation->setCurrentTime(50);
  // Linear over 100 ms from 40 to 60: at 50 ms the fill is 40 + 20 * 0.5 = 50.
  EXPECT_NEAR(bar.getAnimatedValue(), 50.0, 1e-9);

  // A new value mid-way restarts from the current fill, never from 40.
  bar.update_bar(80);
  EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
  // The new glide starts from the fill as it stands, 50, not from the old start of 40 or the old
  // target of 60.
  EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), 50.0);
  EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), 80.0);
  animation->setCurrentTime(0);
  EXPECT_NEAR(bar.getAnimatedValue(), 50.0, 1e-9);

  // Left to run in real time, it arrives and stops, keeping its object.
  EXPECT_TRUE(orvel::test::wait_until([&] { return animation->state() == QAbstractAnimation::Stopped; }, 2000));
  EXPECT_DOUBLE_EQ(bar.getAnimatedValue(), 80.0);
  EXPECT_EQ(bar.animation(), animation);

  bar.clear_bar();
  EXPECT_EQ(bar.value(), 0);
  // After the glide to 80 finishes, clear_bar starts a new glide from 80 down to 0.
  EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), 80.0) << "clear glides back from the full fill";
}

TEST(ProgressBar, MidGlidePaintShowsTheTargetTextOverTheMovingFill) {
  OrvelHProgressBar bar(distinct_colors(100));
  // At 200 px wide and time 0 the fill is 40% = 80 px, so x = 75 is fill and x = 85 is background,
  // while the text already reads 60.
  bar.resize(200, 40);
  bar.update_bar(40);
  bar.animation()->setCurrentTime(100);
  bar.update_bar(60);
  bar.animation()->setCurrentTime(0);  // the fill still at 40
  const QImage image = grab_image(bar);
  EXPECT_GT(count_near(image, kText50), 10) << "60% already in the colour from 50 up";
  EXPECT_EQ(count_near(image, kText), 0);
  EXPECT_TRUE(same_color(image.pixelColor(75, 5), kFill)) << describe(image.pixelColor(75, 5));
  EXPECT_TRUE(same_color(image.pixelColor(85, 5), kBackground)) << "fill not yet past 40%";
}

TEST(ProgressBar, ZeroDurationSetsTheFillAtOnce) {
  // A negative duration is treated like zero: no animation object and an immediate fill.
  for (int duration : {0, -10}) {
    OrvelHProgressBar bar({.animation_duration = duration});
    EXPECT_EQ(bar.animation(), nullptr);
    bar.update_bar(70);
    EXPECT_DOUBLE_EQ(bar.getAnimatedValue(), 70.0);
  }
}

// --- spinner ---

TEST(Spinner, StoresSpanClampedAndSpeedTruncated) {
  // Pairs of given span and stored span: clamped into 10..359, and fractions truncated, so 270.9
  // becomes 270.
  const std::pair<double, int> spans[] = {{400, 359}, {5, 10}, {0, 10}, {10, 10}, {359, 359}, {270.9, 270}};
  for (const auto& [given, stored] : spans) {
    OrvelSpinner spinner({.span_angle = given});
    EXPECT_EQ(spinner.span_angle, stored) << given;
  }
  OrvelSpinner spinner({.speed_deg = -7.9});
  // Truncated toward zero, so -7.9 becomes -7, not -8.
  EXPECT_EQ(spinner.speed_deg, -7);
  EXPECT_EQ(spinner.size(), QSize(60, 60));
  EXPECT_EQ(spinner.timer->interval(), 16);
  EXPECT_FALSE(spinner.is_running());
}

TEST(Spinner, TurnStepStaysWithinAFullCircle) {
  OrvelSpinner spinner;  // speed 8
  // Each rotate subtracts the speed and wraps into 0..359: 0 - 8 = -8 becomes 352, then 344 and
  // 336.
  const int expected[] = {352, 344, 336};
  for (int value : expected) {
    spinner.rotate();
    EXPECT_EQ(spinner.angle, value);
  }
  spinner.angle = 5;
  spinner.rotate();
  // 5 - 8 = -3 wraps to 357.
  EXPECT_EQ(spinner.angle, 357);

  OrvelSpinner still({.speed_deg = 0});
  still.rotate();
  EXPECT_EQ(still.angle, 0);

  OrvelSpinner backwards({.speed_deg = -8});
  backwards.angle = 355;
  backwards.rotate();
  // With speed -8 the angle grows: 355 + 8 = 363 wraps to 3.
  EXPECT_EQ(backwards.angle, 3) << "a negative speed turns the other way";
}

TEST(Spinner, FrameGeometryAtThePageSettings) {
  OrvelSpinner spinner({.size = 22, .line_width = 4, .track_width = 2, .span_angle = 270, .speed_deg = 8});
  // Each rect is inset by half its pen width, so a line of that width stays inside the widget:
  // track width 2 gives 1, line width 4 gives 2.
  EXPECT_EQ(spinner.track_rect(), QRectF(1, 1, 20, 20));
  EXPECT_EQ(spinner.spinner_rect(), QRectF(2, 2, 18, 18));

  const auto segments = spinner.arc_segments();
  ASSERT_EQ(segments.size(), 73u) << "segments 73 to 79 fade to nothing";
  // Qt angles are in sixteenths of a degree and 1440 is 90°, 12 o'clock; each next segment starts
  // 54 units (3.375°) further clockwise, which over the test's 80 steps covers the 270° span.
  EXPECT_EQ(segments[0].start, 1440);
  EXPECT_EQ(segments[1].start, 1386);
  // A span of -62 is wider than the 54-unit step, so neighbouring segments overlap and the arc
  // shows no gaps.
  for (const auto& segment : segments) EXPECT_EQ(segment.span, -62) << "-62.1 truncated toward zero";
  const std::pair<int, int> alphas[] = {{0, 255}, {1, 247}, {2, 241}, {3, 234}, {10, 189}, {20, 134}, {30, 89},
                                        {40, 53}, {50, 28},  {60, 11},  {70, 2},   {71, 1},   {72, 1}};
  // Alpha falls steeply near the head and flattens toward the tail, reaching 1 by segment 71.
  for (const auto& [index, alpha] : alphas) EXPECT_EQ(segments[index].alpha, alpha) << index;

  spinner.rotate();
  // After one turn the angle is 352 and the start becomes 1440 - 352 * 16 = -4192, that is 98°, 8°
  // counter-clockwise of 12 o'clock.
  EXPECT_EQ(spinner.arc_segments()[0].start, -4192) << "the head moved 8 degrees counter-clockwise";

  OrvelSpinner defaults;
  EXPECT_EQ(defaults.track_rect(), QRectF(2.5, 2.5, 55, 55));
  EXPECT_EQ(defaults.spinner_rect(), QRectF(5, 5, 50, 50));

  defaults.set_size(40);
  EXPECT_EQ(defaults.size(), QSize(40, 40));
  // The rects keep insets of 5 at size 40, so only the diameter shrinks.
  EXPECT_EQ(defaults.spinner_rect(), QRectF(5, 5, 30, 30)) << "pen widths do not scale";
}

TEST(Spinner, DrawsDiscTrackAndFadingArc) {
  // On a magenta page, so that what the spinner leaves unpainted shows.
  QWidget page;
  orvel::test::fill_background(page, QColor("#FF00FF"));
  page.resize(60, 60);
  auto* spinner =
      new OrvelSpinner({.background_color = "#000000", .track_color = "#0000FF", .spinner_color = "#FF0000"});
  spinner->setParent(&page);
  const QImage image = grab_image(page);
  // Converts a clockwise angle from the top and a radius into a pixel around the 60 px widget's
  // centre (30, 30); radius 25 is the arc's and 27.5 the track's.
  const auto at = [&](double degrees_clockwise_from_top, double radius) {
    const double radians = degrees_clockwise_from_top * M_PI / 180.0;
    return image.pixelColor(static_cast<int>(30 + radius * std::sin(radians)),
                            static_cast<int>(30 - radius * std::cos(radians)));
  };
  EXPECT_TRUE(same_color(image.pixelColor(30, 30), QColor("#000000"))) << "disc";
  EXPECT_TRUE(same_color(at(2, 25), QColor("#FF0000"), 30)) << "opaque head at 12 o'clock: " << describe(at(2, 25));
  // The arc runs 270° clockwise from the head, so 315° lies on the uncovered track.
  EXPECT_TRUE(same_color(at(315, 27.5), QColor("#0000FF"), 30)) << "bare track past the tail";
  EXPECT_GT(at(60, 25).red(), at(160, 25).red()) << "the arc fades along its span";
  EXPECT_GT(at(160, 25).red(), at(250, 25).red());
  EXPECT_TRUE(same_color(image.pixelColor(0, 0), QColor("#FF00FF"))) << "corners outside the disc stay unpainted";
}

TEST(Spinner, OwnShowAndHideStartAndStopTheTurn) {
  OrvelSpinner spinner;
  spinner.hide();
  EXPECT_FALSE(spinner.is_running());
  EXPECT_TRUE(spinner.isHidden());

  spinner.show();
  EXPECT_TRUE(spinner.is_running());
  EXPECT_TRUE(spinner.isVisible());
  const int timer_id = spinner.timer->timerId();
  spinner.show();
  // An unchanged timer id shows the second show left the running timer as it was.
  EXPECT_EQ(spinner.timer->timerId(), timer_id) << "a running spinner is not restarted";

  orvel::test::wait_until([&] { return spinner.angle != 0; }, 1000);
  EXPECT_NE(spinner.angle, 0) << "turns while shown";

  spinner.hide();
  EXPECT_FALSE(spinner.is_running());
  EXPECT_FALSE(spinner.isVisible());
  const int stopped_at = spinner.angle;
  // 60 ms spans several 16 ms ticks, so a running timer would have changed the angle.
  orvel::test::run_events_for(60);
  EXPECT_EQ(spinner.angle, stopped_at) << "no turn while hidden";

  spinner.start();
  EXPECT_TRUE(spinner.is_running());
  EXPECT_TRUE(spinner.isVisible());
  EXPECT_EQ(spinner.angle, stopped_at) << "continues from where it stopped";
  spinner.stop();
  EXPECT_FALSE(spinner.is_running());
  EXPECT_FALSE(spinner.isVisible());
}

TEST(Spinner, ParentVisibilityLeavesTheTimerAlone) {
  QWidget page;
  auto* spinner = new OrvelSpinner();
  spinner->setParent(&page);
  page.show();
  EXPECT_TRUE(spinner->isVisible());
  // A child made visible by its parent's show does not start turning; only the spinner's own show
  // starts it.
  EXPECT_FALSE(spinner->is_running()) << "shown by its parent, not by its own show";

  spinner->show();
  ASSERT_TRUE(spinner->is_running());
  page.hide();
  EXPECT_TRUE(spinner->is_running()) << "hidden by its parent, not by its own hide";
  spinner->hide();
  EXPECT_FALSE(spinner->is_running());
}
