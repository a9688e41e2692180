/*
 * Runs a test program from its command line to its exit status. The order matters: GoogleTest
 * removes its own flags before the program's hook sees the arguments, and the platform variable is
 * set before the application object exists, because Qt reads it during construction. Locals are
 * destroyed in reverse, so the apartment is left while the application object is still alive.
 */
#include "tests/support/test_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/com/com.h"
#include "platform/vcl/vcl.h"

namespace {

// The application object of one kind, for as long as the tests run.
struct ApplicationObject {
    std::unique_ptr<QCoreApplication> qt;
    std::unique_ptr<TApplication> vcl;

    // Qt keeps the reference to argc, so argc and argv must outlive this object; RunTests passes
    // its own parameters.
    ApplicationObject(TestApplication kind, int& argc, char** argv)
    {
        switch (kind) {
        case TestApplication::Core:
            qt = std::make_unique<QCoreApplication>(argc, argv);
            break;
        case TestApplication::Widgets:
            qt = std::make_unique<QApplication>(argc, argv);
            break;
        case TestApplication::Vcl:
            vcl = std::make_unique<TApplication>(argc, argv);
            break;
        }
    }
};

// The thread's COM apartment, left on the way out.
class MainApartment {
public:
    MainApartment() : result_(CoInitialize(nullptr)) {}
    ~MainApartment()
    {
        // S_FALSE, for a thread already initialised, also counts as success and needs its matching
        // CoUninitialize; a failed call must not have one.
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    MainApartment(const MainApartment&) = delete;
    MainApartment& operator=(const MainApartment&) = delete;

    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

} // namespace

int RunTests(int argc, char** argv, const TestProgram& program)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (program.beforeApplication_)
        program.beforeApplication_(argc, argv);
    if (program.platform_)
        qputenv("QT_QPA_PLATFORM", program.platform_);
    const ApplicationObject application(program.application_, argc, argv);
    if (program.withApplication_)
        program.withApplication_();

    const MainApartment apartment;
    if (FAILED(apartment.Result())) {
        std::fprintf(stderr, "%s: CoInitialize failed (0x%08x); no test was run\n", argc > 0 ? argv[0] : "test",
            static_cast<unsigned>(static_cast<std::uint32_t>(apartment.Result())));
        return 2;
    }
    return RUN_ALL_TESTS();
}
