#include <QApplication>
#include <chrono>
#include <iostream>
#include <memory>

#include "app/main_form.h"
#include "history/history_launcher.h"
#include "platform/thread.h"
#include "results/run_recorder.h"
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
        TMainForm MainForm;
        // The run record (--no-results: none): every run written to the results store, and the
        // History window with its button at the foot of the window's left column.
        std::unique_ptr<RunRecorder> recorder;
        std::unique_ptr<HistoryLauncher> history;
        if (store.Enabled) {
            recorder = std::make_unique<RunRecorder>(RunRecorder::Options{
                store.Path, StationName(), ProgramVersion(), LoadedDeviceLibrary()});
            MainForm.Events().Add(recorder.get());
            history = std::make_unique<HistoryLauncher>(
                &MainForm, store.Path,
                [&MainForm] {
                    return QRect(8, MainForm.height() - 30, MainForm.Panel1->width() - 16, 22);
                },
                recorder.get());
        }
        MainForm.show();
        status = QApplication::exec();
        if (recorder) {
            MainForm.Events().Remove(recorder.get());
        }
    }
    // A worker left behind by a lock-up ends once its transfer returns (the lock-up closed every
    // device); give it a moment so the program ends with every thread accounted for.
    ReapAbandonedThreads(std::chrono::seconds(2));
    return status;
}
