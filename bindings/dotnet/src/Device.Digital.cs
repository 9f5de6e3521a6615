using System;

namespace Kavrix
{
    public sealed partial class Device
    {
        int PortBytes()
        {
            return (int)DioBytes;
        }

        static void CheckLength(byte[] bytes, int wanted, string name)
        {
            if (bytes == null)
                throw new ArgumentNullException(name);
            if (bytes.Length != wanted)
                throw new ArgumentException(string.Format("{0} must hold {1} bytes, not {2}", name, wanted, bytes.Length), name);
        }

        /// <summary>Sets which line groups are outputs (a bit per group) and the output
        /// levels (one byte per port byte); tristate puts every output in high impedance.</summary>
        public unsafe void ConfigureDigital(bool tristate, byte[] outputMask, byte[] levels)
        {
            if (outputMask == null || outputMask.Length == 0)
                throw new ArgumentException("the output mask needs at least one byte", "outputMask");
            CheckLength(levels, PortBytes(), "levels");
            fixed (byte* pMask = outputMask)
            fixed (byte* pData = levels)
                KavrixException.Check("DIO_Configure", Native.DIO_Configure(Index, (byte)(tristate ? 1 : 0), pMask, pData));
        }

        /// <summary>Writes the whole port, byte 0 first.</summary>
        public unsafe void WriteDigital(byte[] levels)
        {
            CheckLength(levels, PortBytes(), "levels");
            fixed (byte* p = levels)
                KavrixException.Check("DIO_WriteAll", Native.DIO_WriteAll(Index, p));
        }

        /// <summary>Writes one byte of the port.</summary>
        public void WriteDigitalByte(uint byteIndex, byte value)
        {
            KavrixException.Check("DIO_Write8", Native.DIO_Write8(Index, byteIndex, value));
        }

        /// <summary>Sets or clears one output line.</summary>
        public void WriteDigitalBit(uint bitIndex, bool value)
        {
            KavrixException.Check("DIO_Write1", Native.DIO_Write1(Index, bitIndex, (byte)(value ? 1 : 0)));
        }

        /// <summary>Reads the whole port, byte 0 first.</summary>
        public unsafe byte[] ReadDigital()
        {
            var levels = new byte[Math.Max(PortBytes(), 1)];
            fixed (byte* p = levels)
                KavrixException.Check("DIO_ReadAll", Native.DIO_ReadAll(Index, p));
            return levels;
        }

        /// <summary>Reads one byte of the port.</summary>
        public unsafe byte ReadDigitalByte(uint byteIndex)
        {
            byte value;
            KavrixException.Check("DIO_Read8", Native.DIO_Read8(Index, byteIndex, &value));
            return value;
        }

        /// <summary>Reads one line.</summary>
        public unsafe bool ReadDigitalBit(uint bitIndex)
        {
            byte value;
            KavrixException.Check("DIO_Read1", Native.DIO_Read1(Index, bitIndex, &value));
            return value != 0;
        }
    }
}
