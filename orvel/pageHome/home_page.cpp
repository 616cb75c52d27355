#include "orvel/pageHome/home_page.h"

namespace orvel::page_home {

HomePage::HomePage(MainWindow* mainwindow, OrvelLinker* linker) : mainwindow(mainwindow), linker(linker) {}

}  // namespace orvel::page_home
