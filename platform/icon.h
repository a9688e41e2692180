// The program's icon, compiled in (PNG renderings of packaging/io.github.saisei.Saisei.svg;
// Qt draws SVG icons only with a plugin that the program does not count on), for every window
// of the program's own: the class library's forms and the engine's video window.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
