// Parsed XML resources shared read-only by every instance of a process: a document is read once,
// at the first request, and kept for the process's life.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Ardent::IO {

using SharedXmlDocument = std::shared_ptr<const xmlDoc>;
// Turns a resource's bytes into a document; null when they are not one.
using XmlResourceReader = xmlDocPtr (*)(const unsigned char* data, size_t size);

// The document of the "XML" resource `name` as `read` makes it; null when the resource is missing
// or `read` refuses it. One read per name and reader for the whole process; callers that come
// while it runs wait for it.
SharedXmlDocument sharedXmlResource(const std::string& name, XmlResourceReader read);

} // namespace Ardent::IO
