// Real input through the X server (xdotool): what the input causes is handled when the test
// lets events in (tests/support/event_loop.h).
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStringList>

inline void Xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

// A slider's thumb, in the slider's own coordinates.
inline QRect ThumbRect(const QSlider* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.tickPosition = bar->tickPosition();
    option.subControls = QStyle::SC_SliderHandle;
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar);
}

// The centre of a slider's thumb, in the coordinates of its window.
inline QPoint ThumbCentre(const QSlider* bar)
{
    return bar->mapTo(bar->window(), ThumbRect(bar).center());
}
