// Test entry for the line page's tests: a QCoreApplication for Qt SQL, Qt Network and the
// forwarders' threads.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
