'''A stand-in for UDisks2 with one block device, /dev/sdb1, for the mounter's tests.

Parameters: "mount_error" (a D-Bus error name): Mount fails with it instead of
returning a mount path; "mount_hangs" (true): Mount is never answered.
A Mount without the options "nosuid,nodev,noexec" fails, naming the options
it was given.
'''

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK = '/org/freedesktop/UDisks2/block_devices/sdb1'


def load(mock, parameters):
    mock.AddMethod(MAIN_IFACE, 'ResolveDevice', 'a{sv}a{sv}', 'ao',
                   'ret = [dbus.ObjectPath("%s")] if args[0].get("path") == "/dev/sdb1" else []'
                   % BLOCK)
    error = parameters.get('mount_error')
    options = ('if args[0].get("options") != "nosuid,nodev,noexec": '
               'raise dbus.exceptions.DBusException("options: %s" % args[0].get("options"), '
               'name="org.freedesktop.UDisks2.Error.OptionNotPermitted")\n')
    if parameters.get('mount_hangs'):
        # Holds the stand-in's only thread: no answer ever leaves it.
        code = 'import time\ntime.sleep(3600)'
    elif error:
        code = options + 'raise dbus.exceptions.DBusException("Not authorized to perform operation", name="%s")' % error
    else:
        code = options + 'ret = "/media/ann/LOGGER"'
    mock.AddObject(BLOCK, 'org.freedesktop.UDisks2.Filesystem', {},
                   [('Mount', 'a{sv}', 's', code)])
