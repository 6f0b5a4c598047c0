#include <QTest>
class WebSecurityTest : public QObject { Q_OBJECT };
QTEST_MAIN(WebSecurityTest)
#include "test_web_security.moc"
