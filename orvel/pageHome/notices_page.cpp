#include "orvel/pageHome/notices_page.h"

namespace orvel::page_home {

NoticesPage::NoticesPage(MainWindow* mainwindow, OrvelLinker* linker) : mainwindow(mainwindow), linker(linker) {}

}  // namespace orvel::page_home
