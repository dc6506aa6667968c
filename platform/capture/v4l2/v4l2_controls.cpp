// The V4L2 driver's inputs, video standards and controls, for the source
// dialog.
#include <algorithm>

#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_internal.h"

namespace capture {

namespace {

// A name field of a device's record as a string: the device need not end it.
void endName(uint8_t* field, size_t size) { field[size - 1] = 0; }

} // namespace

std::vector<v4l2_input> V4l2Driver::inputs() const
{
    std::vector<v4l2_input> list;
    v4l2_input in{};
    for (in.index = 0; in.index < MaxListed && xioctl(VIDIOC_ENUMINPUT, &in) == 0; ++in.index) {
        endName(in.name, sizeof in.name);
        list.push_back(in);
    }
    return list;
}

int V4l2Driver::currentInput() const
{
    int index = 0;
    return xioctl(VIDIOC_G_INPUT, &index) == 0 ? index : -1;
}

bool V4l2Driver::setInput(int index)
{
    stopPreview();
    return xioctl(VIDIOC_S_INPUT, &index) == 0;
}

v4l2_std_id V4l2Driver::currentStandard() const
{
    v4l2_std_id id = 0;
    return xioctl(VIDIOC_G_STD, &id) == 0 ? id : 0;
}

bool V4l2Driver::setStandard(v4l2_std_id id)
{
    stopPreview();
    if (xioctl(VIDIOC_S_STD, &id) < 0)
        return false;
    // A new standard brings new picture sizes.
    enumerateModes();
    readFormat();
    return true;
}

std::vector<V4l2Driver::Control> V4l2Driver::controls() const
{
    std::vector<Control> list;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Each answer must name a later control than the one asked after.
    uint32_t after = 0;
    for (uint32_t n = 0; n < MaxListed && xioctl(VIDIOC_QUERYCTRL, &q) == 0; ++n) {
        const uint32_t id = q.id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        if (n > 0 && id <= after)
            break;
        after = id;
        endName(q.name, sizeof q.name);
        const bool usable = !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                            (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN ||
                             q.type == V4L2_CTRL_TYPE_MENU);
        if (usable) {
            Control c{q, {}, q.default_value};
            v4l2_control value{};
            value.id = q.id;
            if (xioctl(VIDIOC_G_CTRL, &value) == 0)
                c.value = value.value;
            if (q.type == V4L2_CTRL_TYPE_MENU) {
                // In 64 bits: the range is the device's word, up to INT_MAX.
                for (int64_t i = std::max<int64_t>(q.minimum, 0);
                     i <= q.maximum && i - std::max<int64_t>(q.minimum, 0) < MaxListed; ++i) {
                    v4l2_querymenu m{};
                    m.id = q.id;
                    m.index = static_cast<uint32_t>(i);
                    if (xioctl(VIDIOC_QUERYMENU, &m) == 0) {
                        endName(m.name, sizeof m.name);
                        c.menu.emplace_back(static_cast<int>(i), reinterpret_cast<const char*>(m.name));
                    }
                }
            }
            list.push_back(std::move(c));
        }
        q.id = after | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return list;
}

bool V4l2Driver::setControl(uint32_t id, int value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(VIDIOC_S_CTRL, &c) == 0;
}

} // namespace capture
