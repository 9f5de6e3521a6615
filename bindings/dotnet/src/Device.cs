using System;
using System.Collections.Generic;
using System.Text;

namespace Kavrix
{
    /// <summary>
    /// One device of the library's table, by index. The methods are grouped by family in
    /// the Device.*.cs files; each throws <see cref="KavrixException"/> for a code other
    /// than 0 and <see cref="ArgumentException"/> for arguments it can check before
    /// anything is sent. Functions not wrapped here are in <see cref="Native"/>.
    /// </summary>
    public sealed partial class Device
    {
        /// <summary>The index given: a slot 0 to 31, or DeviceIndexFirst / DeviceIndexOnly.</summary>
        public uint Index { get; private set; }

        public Device(uint index)
        {
            Index = index;
        }

        /// <summary>Searches for devices and returns one per usable slot, lowest first.</summary>
        public static IList<Device> All()
        {
            uint mask = Native.GetDevices();
            var found = new List<Device>();
            for (uint slot = 0; slot < Native.MaxDevices; slot++)
                if ((mask & (1u << (int)slot)) != 0)
                    found.Add(new Device(slot));
            return found;
        }

        /// <summary>The device with this serial number, or null.</summary>
        public static Device BySerialNumber(ulong serial)
        {
            uint slot = Native.GetDeviceBySerialNumber(serial);
            return slot == Native.NoDevice ? null : new Device(slot);
        }

        /// <summary>The USB product ID, name (read from the device), digital I/O bytes and
        /// 8254 blocks.</summary>
        public unsafe DeviceInfo Info()
        {
            uint pid, dioBytes, counters;
            var name = new byte[256];
            uint nameSize = (uint)name.Length;
            fixed (byte* pName = name)
                KavrixException.Check("QueryDeviceInfo",
                    Native.QueryDeviceInfo(Index, &pid, &nameSize, pName, &dioBytes, &counters));
            int length = (int)Math.Min(nameSize, (uint)name.Length);
            while (length > 0 && name[length - 1] == 0)
                length--;
            return new DeviceInfo(pid, Encoding.ASCII.GetString(name, 0, length), dioBytes, counters);
        }

        /// <summary>The USB product ID (from the table: nothing is sent).</summary>
        public unsafe uint Pid
        {
            get
            {
                uint pid;
                KavrixException.Check("QueryDeviceInfo", Native.QueryDeviceInfo(Index, &pid, null, null, null, null));
                return pid;
            }
        }

        /// <summary>The digital I/O bytes (from the table: nothing is sent).</summary>
        public unsafe uint DioBytes
        {
            get
            {
                uint bytes;
                KavrixException.Check("QueryDeviceInfo", Native.QueryDeviceInfo(Index, null, null, null, &bytes, null));
                return bytes;
            }
        }

        /// <summary>The 64-bit serial number from the EEPROM.</summary>
        public unsafe ulong SerialNumber()
        {
            ulong serial;
            KavrixException.Check("GetDeviceSerialNumber", Native.GetDeviceSerialNumber(Index, &serial));
            return serial;
        }

        /// <summary>Reads bytes of the 256-byte custom EEPROM area.</summary>
        public unsafe byte[] ReadEeprom(uint start, int count)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("count");
            var data = new byte[Math.Max(count, 1)];
            uint size = (uint)count;
            fixed (byte* p = data)
                KavrixException.Check("CustomEEPROMRead", Native.CustomEEPROMRead(Index, start, &size, p));
            Array.Resize(ref data, (int)Math.Min(size, (uint)count));
            return data;
        }

        /// <summary>Writes bytes of the custom EEPROM area.</summary>
        public unsafe void WriteEeprom(uint start, byte[] data)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            var copy = data.Length == 0 ? new byte[1] : data;
            fixed (byte* p = copy)
                KavrixException.Check("CustomEEPROMWrite", Native.CustomEEPROMWrite(Index, start, (uint)data.Length, p));
        }

        /// <summary>Closes the library's handles to the device and empties its slot.</summary>
        public void Close()
        {
            KavrixException.Check("KAVRIX_CloseDevice", Native.KAVRIX_CloseDevice(Index));
        }

        public override string ToString()
        {
            return "Device " + Index;
        }
    }

    /// <summary>What QueryDeviceInfo tells about a device.</summary>
    public sealed class DeviceInfo
    {
        public uint Pid { get; private set; }
        public string Name { get; private set; }
        public uint DioBytes { get; private set; }
        public uint CounterBlocks { get; private set; }

        public DeviceInfo(uint pid, string name, uint dioBytes, uint counterBlocks)
        {
            Pid = pid;
            Name = name;
            DioBytes = dioBytes;
            CounterBlocks = counterBlocks;
        }
    }
}
