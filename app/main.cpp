#include <QApplication>
#include <chrono>

#include "app/main_form.h"
#include "app/operator_setup.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
    int status = 0;
    {
        TMainForm MainForm;
        OperatorSetup operatorSetup(MainForm, StationSettings());
        MainForm.show();
        operatorSetup.Show();
        status = QApplication::exec();
    }
    // A worker left behind by a lock-up ends once its transfer returns (the lock-up closed every
    // device); give it a moment so the program ends with every thread accounted for.
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
