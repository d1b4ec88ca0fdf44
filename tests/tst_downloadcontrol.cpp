#include "support/testmain.h"
class Placeholder : public QObject { Q_OBJECT private slots: void none() { QSKIP("todo"); } };
UPDATER_TEST_MAIN(Placeholder)
#include "tst_downloadcontrol.moc"
