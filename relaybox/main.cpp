// tolvane-relaybox: shows the relay box hanging on one of the virtual printer ports,
// following the virtual port's state file without ever writing it.

#include "PortContract.h"
#include "RelayBoxModel.h"
#include "RelayBoxWindow.h"
#include "StateFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Qt's own messages, the platform plugin's among them, speak for this program too.
    qSetMessagePattern(QStringLiteral("tolvane-relaybox: %{if-category}%{category}: %{endif}%{message}"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvane-relaybox"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    QApplication::setFont(font);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the relays on a virtual printer port of Tolvane, read from the state file "
                       "$TOLVANE_VPORT_STATE, $XDG_RUNTIME_DIR/tolvane-vport.state or "
                       "${TMPDIR:-/tmp}/tolvane-vport-<uid>/tolvane-vport.state."));
    parser.addHelpOption();
    const QString bases = QString::fromStdString(tolvane::winio::portBasesText());
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Printer port to show: %1.").arg(bases),
                                        QStringLiteral("address"), QStringLiteral("0x378"));
    parser.addOption(portOption);
    parser.process(app); // a wrong command line is told as "tolvane-relaybox: ...", the application's name
    const std::optional<uint16_t> base = ParsePortBase(parser.value(portOption));
    if (!base) {
        std::fprintf(stderr, "tolvane-relaybox: no virtual port at %s; use %s\n",
                     qPrintable(parser.value(portOption)), qPrintable(bases));
        return 2;
    }

    std::string error;
    const std::string path = tolvane::vport::statePath(&error);
    if (path.empty()) {
        std::fprintf(stderr, "tolvane-relaybox: %s\n", error.c_str());
        return 1;
    }

    RelayBoxModel model(QFile::decodeName(QByteArray::fromStdString(path)), *base);
    RelayBoxWindow window(&model);
    window.show();
    model.Start();
    return app.exec();
}
