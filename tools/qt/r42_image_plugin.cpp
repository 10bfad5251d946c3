// The Qt image-format plugin for R42 pictures: QImageReader finds it in an
// "imageformats" plugin folder under the key "r42" and the MIME type
// image/x-r42 (r42.json), or by the signature whatever the file's name.
#include <QByteArray>
#include <QIODevice>
#include <QImageIOPlugin>

#include "tools/qt/r42_image_handler.h"

namespace r42qt {

class R42ImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "r42.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "r42") return CanRead;
        if (!format.isEmpty() || device == nullptr || !device->isOpen() ||
            !device->isReadable()) {
            return Capabilities();
        }
        return R42ImageHandler::CanRead(device) ? Capabilities(CanRead) : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new R42ImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("r42") : format);
        return handler;
    }
};

}  // namespace r42qt

#include "r42_image_plugin.moc"
