#include "app/application.h"
#include "app/icoicon.h"
#include "app/main1.h"
#include "diagnostics/patests.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    patests::Initialize();
    QApplication::setWindowIcon(IconFromIco(QStringLiteral(":/ICO/MAINICON")));
    TForm1 form;
    Form1 = &form;
    form.show();
    return application.exec();
}
