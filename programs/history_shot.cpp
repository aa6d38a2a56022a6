// Pictures of the History window for the documentation: history_shot STORE OUT.png [TAB [ROW]]
// (TAB: 0 result log, 3 yield, 4 failures; ROW: the table row to select).
#include <QApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>

#include "history/history_window.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: history_shot STORE OUT.png [TAB [ROW]]\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;
    {
        HistoryWindow window(QString::fromLocal8Bit(argv[1]));
        window.resize(1180, 560);
        window.show();
        window.Refresh();
        if (argc > 4) {
            window.Table()->selectRow(std::atoi(argv[4]));
        }
        window.Table()->resizeColumnsToContents();
        if (argc > 3) {
            window.Tabs()->setCurrentIndex(std::atoi(argv[3]));
        }
        QApplication::processEvents();
        status = window.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    return status;
}
