/*
 * Enters a member's instances in the section's own, which must exist first, or the member is
 * ignored.
 */
#include "model/SectionParameter.h"

void CSectionParameter::addMember(CParameter* member) {
    if (!member || instances.empty()) return;
    int count = perPart ? kParts : 1;
    for (int i = 0; i < count; ++i)
        static_cast<CSectionParameterInstance*>(instances[static_cast<size_t>(i)])
            ->addMember(member->getInstance(perPart ? i : 0));
}
