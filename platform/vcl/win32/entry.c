/* The wide entry point of a -municode program hands over to the program's main, with its
   arguments in UTF-8. They live as long as the process, as the system's own do. */
#include <stdlib.h>
#include <windows.h>

int main(int argc, char* argv[]);

int wmain(int argc, wchar_t* argv[])
{
    char** arguments = calloc((size_t)argc + 1, sizeof(char*));
    if (!arguments)
        return EXIT_FAILURE;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
        arguments[i] = malloc(size > 0 ? (size_t)size : 1);
        if (!arguments[i])
            return EXIT_FAILURE;
        arguments[i][0] = '\0';
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arguments[i], size, NULL, NULL);
    }
    return main(argc, arguments);
}
