#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("岚栖数据恢复专家-苹果专版"));
    w.show();
    return app.exec();
}
