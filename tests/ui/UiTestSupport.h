#pragma once

#include <string>
#include <vector>

#include <QDir>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "app/ui/UserMessages.h"

class QWidget;

struct RecordedMessage {
    MessageKind kind;
    QString title;
    QString text;
};
// Message boxes are recorded here instead of being shown.
void InstallMessageRecorder();
std::vector<RecordedMessage>& Messages();

// Each test runs in a fresh temporary directory (the program writes its result
// files into the working directory) with empty settings and debug windows off.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a frame file f<nnn>.png (BGR colours) into `folder` below the test directory.
    QString WriteFrame(const QString& folder, int number, const cv::Mat& image);
    // A small frame: a bright square on a dark ground, easy to segment.
    static cv::Mat SquareFrame(int width = 64, int height = 48);

    QTemporaryDir m_dir;
    QString m_previous;
};

// Mouse events sent straight to a widget, with the button state a real drag has.
void Press(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void Move(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void Release(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void Drag(QWidget* widget, const std::vector<QPoint>& points, Qt::MouseButton button = Qt::LeftButton);
// The mouse moved with no button down.
void Hover(QWidget* widget, QPoint pos);
// One turn of the wheel by `notches` (120 eighths of a degree each) at `pos`.
void Wheel(QWidget* widget, QPoint pos, double notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
