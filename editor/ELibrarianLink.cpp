#include "editor/ELibrarianLink.h"

#include "model/Parameter.h"

EBankTable* bankTableOf(CParameter* parameter) {
    return dynamic_cast<EBankTable*>(parameter);
}

ELibrarianListParameter* librarianListOf(CParameter* parameter) {
    return dynamic_cast<ELibrarianListParameter*>(parameter);
}

EContextMenuSource* contextMenuOf(CParameter* parameter) {
    return dynamic_cast<EContextMenuSource*>(parameter);
}
