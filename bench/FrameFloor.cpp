// SPDX-License-Identifier: GPL-3.0-or-later
// The least a frame of a Qt Widgets window can cost: a window of the main window's size
// whose only change is the text of one label, set once per 60 Hz frame. bench/frame-floor
// runs it under Xvfb and reads what the program and the X server spend per frame, the
// floor under the display's cost whatever the main window does.
//
// Usage: nolvar_frame_floor [SECONDS]   (default 5). Prints "start" when the changes begin
// and "done N" after the N-th and last, then quits half a second later.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    QMainWindow window;
    window.setFixedSize(917, 560);
    auto* label = new QLabel(QStringLiteral("pressure               :    1013.25 hPa"), &window);
    label->move(20, 40);
    label->adjustSize();
    window.show();

    int frames = 0;
    const int last = seconds * 60;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, [&] {
        ++frames;
        label->setText(QStringLiteral("pressure               :    %1 hPa")
                           .arg(1013.25 - frames * 0.01, 0, 'f', 2));
        if (frames == last) {
            frame.stop();
            std::printf("done %d\n", frames);
            std::fflush(stdout);
            QTimer::singleShot(500, &application, &QApplication::quit);
        }
    });
    QTimer::singleShot(1500, [&] {
        std::printf("start\n");
        std::fflush(stdout);
        frame.start();
    });
    return QApplication::exec();
}
