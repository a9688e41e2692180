// saisei: a small media player. The main thread is a COM apartment from before the first
// window until after the last one is gone, so that the media graph is always released
// while COM is still open.
#include "main.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    const bool comInitialized = SUCCEEDED(CoInitialize(nullptr));
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    if (comInitialized)
        CoUninitialize();
    return 0;
}
