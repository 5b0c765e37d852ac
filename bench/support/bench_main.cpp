// The main of every benchmark program that needs nothing of its own: widgets offscreen, the core count in
// the results' context.
#include <QApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <string>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(QThread::idealThreadCount()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
