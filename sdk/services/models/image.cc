/*
 * Prints an image's size with %g, so 640 by 480 gives "<VSKImage: {640, 480}>".
 */
#include "sdk/services/models/image.h"

#include "sdk/services/models/text_form.h"

namespace vesk::services {

std::string VSKImage::description() const {
    return text_form::format("<VSKImage: {%g, %g}>", width_, height_);
}

}  // namespace vesk::services
