#include "platform/ui/screen_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <map>

namespace {

xcb_connection_t* connection()
{
#if QT_CONFIG(xcb)
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

// Whether pixels of `depth` take one 32-bit little-endian word each on
// this server, as an RGB32 image's do.
bool wordPixels(xcb_connection_t* c, uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel == 32;
    return false;
}

// Whether `visual` is true colour with red, green and blue where an RGB32
// image keeps them.
bool rgbVisual(xcb_connection_t* c, xcb_visualid_t visual)
{
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                           v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
    return false;
}

// A request whose failure is expected at times (the window already gone
// with its parent) and must not reach Qt's error report.
void quietly(xcb_connection_t* c, xcb_void_cookie_t cookie) { std::free(xcb_request_check(c, cookie)); }

void detachMemory(void* address) { shmdt(address); }

// Qt hands on every event of the display; those of our windows (parts
// uncovered) are turned into updates of the widgets they show.
class ExposeFilter : public QAbstractNativeEventFilter {
public:
    static ExposeFilter& instance()
    {
        static ExposeFilter* filter = [] {
            auto* f = new ExposeFilter;
            qGuiApp->installNativeEventFilter(f);
            return f;
        }();
        return *filter;
    }
    std::map<uint32_t, QPointer<QWidget>> windows;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_EXPOSE)
            return false;
        const auto* expose = static_cast<const xcb_expose_event_t*>(message);
        const auto it = windows.find(expose->window);
        if (it == windows.end())
            return false;
        if (it->second)
            it->second->update(expose->x, expose->y, expose->width, expose->height);
        return true;
    }
};

} // namespace

ScreenImage::ScreenImage(QWidget* widget) : widget_(widget) {}

bool ScreenImage::Offered()
{
    static const bool offered = [] {
        xcb_connection_t* c = connection();
        if (!c || std::getenv("QT_X11_NO_MITSHM"))
            return false;
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (!shm || !shm->present)
            return false;
        xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        if (!version)
            return false;
        std::free(version);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        return screen && wordPixels(c, screen->root_depth) && rgbVisual(c, screen->root_visual);
    }();
    return offered;
}

void ScreenImage::destroyWindow()
{
    xcb_connection_t* c = connection();
    if (c && window_) {
        ExposeFilter::instance().windows.erase(window_);
        quietly(c, xcb_destroy_window_checked(c, window_));
    }
    window_ = 0;
    parent_ = 0;
    mapped_ = false;
}

bool ScreenImage::place()
{
    xcb_connection_t* c = connection();
    QWidget* native = widget_->nativeParentWidget();
    if (!c || !native)
        return false;
    const auto parent = static_cast<xcb_window_t>(native->winId());
    if (parent != parent_) {
        // A new parent: the window made on the old one went with it, or
        // would stay behind there.
        destroyWindow();
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr);
        const bool fit = geometry && attributes && wordPixels(c, geometry->depth) && rgbVisual(c, attributes->visual);
        const uint8_t depth = geometry ? geometry->depth : 0;
        std::free(geometry);
        std::free(attributes);
        if (!fit)
            return false;
        depth_ = depth;
        parent_ = parent;
        window_ = xcb_generate_id(c);
        placed_ = QRect(widget_->mapTo(native, QPoint(0, 0)), widget_->size().expandedTo(QSize(1, 1)));
        // No background: what is under an uncovered part stays until the
        // picture is put there again. Only exposures are asked for; input
        // goes to the parent.
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, parent_, static_cast<int16_t>(placed_.x()),
                          static_cast<int16_t>(placed_.y()), static_cast<uint16_t>(placed_.width()),
                          static_cast<uint16_t>(placed_.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
        ExposeFilter::instance().windows[window_] = widget_;
        if (!gc_) {
            // A GC serves every window of the same screen and depth.
            gc_ = xcb_generate_id(c);
            const uint32_t noExposures = 0;
            xcb_create_gc(c, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        }
    }
    const QRect where(widget_->mapTo(native, QPoint(0, 0)), widget_->size().expandedTo(QSize(1, 1)));
    if (where != placed_) {
        placed_ = where;
        const uint32_t values[] = {static_cast<uint32_t>(where.x()), static_cast<uint32_t>(where.y()),
                                   static_cast<uint32_t>(where.width()), static_cast<uint32_t>(where.height())};
        xcb_configure_window(c, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    if (!mapped_) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_map_window(c, window_);
        mapped_ = true;
    }
    return true;
}

void ScreenImage::hide()
{
    xcb_connection_t* c = connection();
    if (c && window_ && mapped_) {
        quietly(c, xcb_unmap_window_checked(c, window_));
        mapped_ = false;
    }
}

ScreenImage::~ScreenImage()
{
    release();
    destroyWindow();
    if (xcb_connection_t* c = connection(); c && gc_)
        xcb_free_gc(c, gc_);
}

// The server lets go of the segment; our own mapping goes with the last
// image that shares it.
void ScreenImage::release()
{
    xcb_connection_t* c = connection();
    if (c && segment_)
        xcb_shm_detach(c, segment_);
    segment_ = 0;
    pixels_ = nullptr;
}

QImage ScreenImage::allocate(QSize size)
{
    xcb_connection_t* c = connection();
    if (!c || size.isEmpty())
        return QImage();
    release();
    const size_t bytes = static_cast<size_t>(size.width()) * 4 * static_cast<size_t>(size.height());
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return QImage();
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return QImage();
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 1));
    // Once both sides are attached the segment goes when both let go.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(address);
        return QImage();
    }
    segment_ = segment;
    pixels_ = static_cast<const uchar*>(address);
    size_ = size;
    return QImage(static_cast<uchar*>(address), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32,
                  detachMemory, address);
}

void ScreenImage::put(const QRegion& region)
{
    xcb_connection_t* c = connection();
    if (!c || !segment_ || !window_)
        return;
    const QRect whole(QPoint(0, 0), size_);
    bool any = false;
    for (const QRect& rect : region) {
        const QRect r = rect.intersected(whole);
        if (r.isEmpty())
            continue;
        xcb_shm_put_image(c, window_, gc_, static_cast<uint16_t>(size_.width()), static_cast<uint16_t>(size_.height()),
                          static_cast<uint16_t>(r.x()), static_cast<uint16_t>(r.y()), static_cast<uint16_t>(r.width()),
                          static_cast<uint16_t>(r.height()), static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                          depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
        any = true;
    }
    // A round trip: the server has read the pixels once it answers.
    if (any)
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
