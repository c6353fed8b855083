// The baseline of scripts/bench-memory.sh: the plain default use of Qt for what the app shows.
// `core`: a QCoreApplication idling; `desktop`: a QApplication with a tray icon and a hidden QML
// window, as the app's desktop face keeps its panel.
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "core") == 0) {
        QCoreApplication app(argc, argv);
        std::puts("ready");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    if (argc != 2 || std::strcmp(argv[1], "desktop") != 0) {
        std::fputs("usage: memory_baseline core|desktop\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 320; height: 480; Rectangle { anchors.fill: parent } }");
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    return QApplication::exec();
}
