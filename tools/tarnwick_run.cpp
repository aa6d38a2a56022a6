#include <QApplication>
#include <string>
#include <vector>

#include "tools/runner.h"

int main(int argc, char** argv) {
    // The window is real but never shown on a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> args(argv + 1, argv + argc);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return RunHeadless(args);
}
