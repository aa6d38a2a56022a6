#include <QApplication>
#include <chrono>
#include <iostream>
#include <memory>

#include "app/main_form.h"
#include "app/operator_setup.h"
#include "app/station_record.h"
#include "platform/station_settings.h"
#include "platform/thread.h"
#include "results/store.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
    QStringList args = QCoreApplication::arguments().mid(1);
    StoreChoice store;
    QString error;
    if (!TakeStoreOptions(args, store, error)) {
        std::cerr << "tarnwick: " << error.toStdString() << "\n";
        return 64;
    }
    int status = 0;
    {
        // Built in this order and torn down in the reverse one: the window, the operator display
        // beside it, then the record of the runs (--no-results: none), which listens to both.
        TMainForm MainForm;
        OperatorSetup operatorSetup(MainForm, StationSettings::Open());
        std::unique_ptr<StationRecord> record;
        if (store.Enabled) {
            record = std::make_unique<StationRecord>(MainForm, operatorSetup,
                                                     operatorSetup.Settings(), store.Path);
        }
        MainForm.show();
        operatorSetup.Show();
        status = QApplication::exec();
    }
    // A worker left behind by a lock-up ends once its transfer returns (the lock-up closed every
    // device); give it a moment so the program ends with every thread accounted for.
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
