/*
 * Provides one process-wide BackEndHelper, built on first call, never deleted.
 */
#include "backendhelper.h"

BackEndHelper* BackEndHelper::instance()
{
    static BackEndHelper* const helper = new BackEndHelper();
    return helper;
}
