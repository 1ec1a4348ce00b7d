#include "app/ui/LumeronApp.h"

int main(int argc, char** argv)
{
    CLumeronApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
