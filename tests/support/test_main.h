// The main of the test programs: GoogleTest takes its flags, the application object the
// program needs is made, the thread enters a COM apartment, the tests run, the apartment
// is left. A program says what it needs in a TestProgram:
//
//   int main(int argc, char** argv)
//   {
//       return RunTests(argc, argv, TestProgram(TestApplication::Vcl).Platform("xcb"));
//   }
#pragma once

#include <functional>
#include <utility>

enum class TestApplication {
    Core,    // QCoreApplication: the engine alone, its video windows never shown
    Widgets, // QApplication: the engine with its video window, as the program has it
    Vcl,     // TApplication: the program's own windows
};

class TestProgram {
public:
    using Arguments = std::function<void(int argc, char** argv)>;

    explicit TestProgram(TestApplication application) : application_(application) {}

    // Set as QT_QPA_PLATFORM before the application is made; unless given, the environment's
    // (CTest gives "offscreen" to the tests that need no display).
    TestProgram& Platform(const char* platform)
    {
        platform_ = platform;
        return *this;
    }
    // Called with the arguments GoogleTest left, before the application is made (the
    // program's own options, log handlers, changes to the test filter).
    TestProgram& BeforeApplication(Arguments call)
    {
        beforeApplication_ = std::move(call);
        return *this;
    }
    // Called once the application is there, before the apartment is entered.
    TestProgram& WithApplication(std::function<void()> call)
    {
        withApplication_ = std::move(call);
        return *this;
    }

private:
    friend int RunTests(int argc, char** argv, const TestProgram& program);

    TestApplication application_;
    const char* platform_ = nullptr;
    Arguments beforeApplication_;
    std::function<void()> withApplication_;
};

// Runs every test selected; the exit status of the program. A failed CoInitialize is
// reported and fails the program before any test runs.
int RunTests(int argc, char** argv, const TestProgram& program);
