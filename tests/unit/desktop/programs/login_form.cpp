// An ordinary application with a text field, a password field and a button, in that order.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    const QApplication application(argc, argv);
    QWidget form;
    QVBoxLayout layout(&form);
    QLineEdit name;
    QLineEdit password;
    QPushButton button("Sign in");
    password.setEchoMode(QLineEdit::Password);
    layout.addWidget(&name);
    layout.addWidget(&password);
    layout.addWidget(&button);
    form.setGeometry(200, 100, 400, 200);
    form.show();
    return QApplication::exec();
}
